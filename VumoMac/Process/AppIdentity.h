#pragma once

#include <QGuiApplication>
#include <QString>

// How desktops match windows to the application: on Wayland by the app_id,
// which Qt takes from the desktop file name; on X11 by the window class, which
// Qt takes from the application name and the desktop entry's StartupWMClass
// names. The agent and its dashboard helper give the same both, so the
// dashboard is grouped under the agent's entry and icon.
namespace vumo::AppIdentity {

inline constexpr char windowClass[] = "Vumo";

inline void apply(const QString& appId) {
  QGuiApplication::setApplicationName(QString::fromLatin1(windowClass));
  QGuiApplication::setDesktopFileName(appId);
}

}  // namespace vumo::AppIdentity
