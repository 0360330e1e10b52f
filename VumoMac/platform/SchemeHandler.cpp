/*
 * Writes a desktop entry that names the agent as the handler of a URL scheme, then has xdg-mime
 * make it the default. ensureRegistered first looks for an entry of that name in the data folders
 * and stops if one exists. Otherwise it saves entryText under the data home and calls xdg-mime
 * afterwards.
 */
#include "platform/SchemeHandler.h"

#include <QDir>
#include <QProcess>
#include <QSaveFile>

#include "platform/DesktopEntry.h"
#include "platform/LoginItem.h"
#include "platform/XdgPaths.h"

namespace vumo::SchemeHandler {

namespace {

QString desktopFileName(const Registration& registration) {
  return registration.appId + QStringLiteral(".desktop");
}

// Goes by the file name alone, not the contents. The error_code overload keeps exists from
// throwing, so a folder that cannot be examined counts as holding no entry.
bool installedAnywhere(const Registration& registration) {
  std::vector<std::filesystem::path> dirs = {registration.dataHome};
  dirs.insert(dirs.end(), registration.dataDirs.begin(), registration.dataDirs.end());
  std::string name = desktopFileName(registration).toStdString();
  for (const auto& dir : dirs) {
    std::error_code error;
    if (std::filesystem::exists(dir / "applications" / name, error)) {
      return true;
    }
  }
  return false;
}

}  // namespace

Registration Registration::standard(const QString& appId) {
  Registration registration;
  registration.appId = appId;
  registration.executable = AutostartLoginItem::defaultExecutable();
  registration.dataHome = XdgPaths::dataHome();
  registration.dataDirs = XdgPaths::dataDirs();
  registration.run = [](const QString& program, const QStringList& arguments) {
    QProcess::startDetached(program, arguments);
  };
  return registration;
}

QString entryText(const Registration& registration) {
  // arg replaces numbered markers only, so %u stays in the Exec line, where the launcher puts the
  // address being opened.
  return QStringLiteral(
             "[Desktop Entry]\n"
             "Type=Application\n"
             "Name=Vumo\n"
             "Comment=Envia o Tempo de Uso do iPhone para o Vumo\n"
             "Exec=%1 %u\n"
             "Icon=%2\n"
             "Terminal=false\n"
             "NoDisplay=true\n"
             "MimeType=x-scheme-handler/%3;\n")
      .arg(DesktopEntry::execArgument(registration.executable), registration.appId, registration.scheme);
}

// False covers both an entry that was already there and a failure to write one; true means a new
// entry was saved, whatever xdg-mime does next.
bool ensureRegistered(const Registration& registration) {
  if (installedAnywhere(registration)) {
    return false;
  }
  QString folder = QString::fromStdString((registration.dataHome / "applications").string());
  if (!QDir().mkpath(folder)) {
    return false;
  }
  QSaveFile file(QDir(folder).filePath(desktopFileName(registration)));
  if (!file.open(QIODevice::WriteOnly)) {
    return false;
  }
  file.write(entryText(registration).toUtf8());
  if (!file.commit()) {
    return false;
  }
  // xdg-mime gets the entry's file name, so the file has to be in place first. For scheme abc the
  // type is x-scheme-handler/abc.
  if (registration.run) {
    registration.run(QStringLiteral("xdg-mime"), {QStringLiteral("default"), desktopFileName(registration),
                                                  QStringLiteral("x-scheme-handler/") + registration.scheme});
  }
  return true;
}

}  // namespace vumo::SchemeHandler
