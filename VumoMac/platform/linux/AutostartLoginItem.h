#pragma once

#include <QString>
#include <filesystem>

#include "LoginItem.h"

namespace vumo {

// An XDG autostart entry, <autostart folder>/<app id>.desktop.
class AutostartLoginItem final : public LoginItem {
 public:
  // $XDG_CONFIG_HOME/autostart, default ~/.config/autostart
  static std::filesystem::path defaultFolder();
  // $APPIMAGE when the agent runs from an AppImage (the mounted binary moves
  // on every run), else the running executable's absolute path.
  static QString defaultExecutable();

  AutostartLoginItem(QString appId, std::filesystem::path folder = defaultFolder(),
                     QString executable = defaultExecutable());

  Expected<void, QString> registerItem() override;
  Expected<void, QString> unregisterItem() override;
  // The entry exists and is neither Hidden=true nor X-GNOME-Autostart-enabled=false.
  bool enabled() const override;

  // An entry this agent wrote when its program lived elsewhere (ours, and
  // unchanged but for Exec) is pointed at this program. True when rewritten.
  bool followMovedProgram();

  std::filesystem::path entryFile() const;
  QString entryText() const;

 private:
  QString appId_;
  std::filesystem::path folder_;
  QString executable_;
};

}  // namespace vumo
