#pragma once

#include <QObject>
#include <memory>

#include "AppModel.h"
#include "Notifier.h"
#include "WindowId.h"

namespace vumo {

// Tells the desktop when the user must act: one notice when a cause of
// attention begins, none while it holds, and the notice taken away once it
// is gone. Never while all is well.
class AttentionNotices : public QObject {
  Q_OBJECT
 public:
  AttentionNotices(AppModel* model, std::shared_ptr<Notifier> notifier, QObject* parent = nullptr);

  // What the notice says for a cause; empty for none.
  static Notifier::Notice noticeFor(AppModel::Attention cause);

 Q_SIGNALS:
  // The notice's action: the setup window shows what to do.
  void openWindow(vumo::WindowId id);

 private:
  void refresh();

  AppModel* model_;
  std::shared_ptr<Notifier> notifier_;
  AppModel::Attention told_ = AppModel::Attention::none;
};

}  // namespace vumo
