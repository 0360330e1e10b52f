#pragma once

#include <QFuture>
#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <cstdint>
#include <optional>

#include "AppModel.h"

class QLabel;
class QProgressBar;
class QScrollArea;
class QVBoxLayout;

namespace vumo {

// A read-only window listing what the next pass would upload, day by day:
// the per-app totals and the exact document, and the last sent day rebuilt
// from the stream as it is now. Every text from outside is shown as plain text.
class PrivacyView : public QWidget {
  Q_OBJECT

 public:
  explicit PrivacyView(AppModel* model, QWidget* parent = nullptr);

  static constexpr int windowWidth = 560;

  // Builds the lists again off the main thread; done once they are shown.
  QFuture<void> reload();
  void render(const Expected<Syncer::Preview, Syncer::Failure>& preview);

  // "1 h 05 min", "12 min", "40 s".
  static QString durationText(std::int64_t seconds);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QWidget* dayBox(const QString& prefix, const Syncer::Preview::Day& day);
  void clearContent();
  // Sizes the window to what it lists, within its screen; centres it while opening.
  void fitToContent();

  AppModel* model_;
  // The pass the lists were last asked for after; a new one reloads them.
  std::optional<Timestamp> seenRun_;
  std::uint64_t reloads_ = 0;
  QLabel* status_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QWidget* content_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  // The screen it opens on, until its first lists are shown.
  QPointer<QScreen> opening_;
  QVBoxLayout* contentLayout_ = nullptr;
};

}  // namespace vumo
