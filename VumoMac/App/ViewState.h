#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "AppModel.h"

namespace vumo {

// What the views show, read from the model in one go. The panel, the tray
// menu and the setup window are functions of this value, so each state can
// be rendered and checked on its own.
struct ViewState {
  std::optional<QString> token;
  std::optional<QString> accountName;
  AppModel::Phase phase = AppModel::Phase::signedOut;
  std::optional<QString> lastResult;
  std::optional<QString> lastError;
  std::optional<Timestamp> lastRun;
  std::optional<Timestamp> lastPhoneEvent;
  QStringList waitingDays;
  bool launchAtLogin = false;
  bool tokenKept = true;
  // A browser sign-in's account waiting for the person's yes (never its token).
  std::optional<AppModel::PendingAccount> pendingAccount;

  static ViewState of(const AppModel& model);
};

}  // namespace vumo
