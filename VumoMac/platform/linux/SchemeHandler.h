#pragma once

#include <QString>
#include <QStringList>
#include <filesystem>
#include <functional>
#include <vector>

#include "vumo/Config.h"

// Makes the browser hand callback addresses of the sign-in scheme to the agent:
// a desktop entry named after the app that takes x-scheme-handler/<scheme>,
// set as the user's default handler with xdg-mime.
namespace vumo::SchemeHandler {

struct Registration {
  QString appId;
  QString scheme = QString::fromUtf8(callbackScheme.data(), qsizetype(callbackScheme.size()));
  QString executable;                           // the agent, absolute
  std::filesystem::path dataHome;               // entries are written to <dataHome>/applications
  std::vector<std::filesystem::path> dataDirs;  // where installed entries are looked for
  // Starts a helper program; the default starts it detached and does not wait.
  std::function<void(const QString& program, const QStringList& arguments)> run;

  // This user's XDG folders, this executable (or $APPIMAGE) and a detached xdg-mime.
  static Registration standard(const QString& appId);
};

QString entryText(const Registration& registration);

// Writes the entry and sets it as the scheme's default handler, unless an
// entry for the app is installed already (by a package, or by an earlier
// start). An entry an earlier start wrote for a program that has since moved
// is rewritten. True when it wrote one.
bool ensureRegistered(const Registration& registration);

}  // namespace vumo::SchemeHandler
