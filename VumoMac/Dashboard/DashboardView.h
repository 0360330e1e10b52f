#pragma once

#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <optional>

class QWebEngineView;

namespace vumo {

// The dashboard window: the service's own web dashboard for the signed-in
// account, in an embedded browser. The application draws nothing of its own.
class DashboardView : public QWidget {
  Q_OBJECT

 public:
  // A load that makes no progress for this long is stopped.
  static constexpr int idleTimeoutMs = 60000;

  // Loads url once, if there is one; without it the page stays blank and
  // nothing is requested.
  explicit DashboardView(const std::optional<QUrl>& url, QWidget* parent = nullptr);

  QWebEngineView* webView() const { return view_; }

 private:
  QWebEngineView* view_;
  QTimer idle_;
};

}  // namespace vumo
