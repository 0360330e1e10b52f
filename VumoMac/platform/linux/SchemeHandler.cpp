/*
 * Writes a hidden desktop entry that passes sign-in callback addresses to the agent, and asks
 * xdg-mime to make it the default handler. A Registration carries the names, folders and program
 * launcher through each step, so other folders or another launcher can be put in. An existing
 * entry in any data folder stops a fresh install; after that, only the user's own copy may be
 * rewritten, and only if it has the shape written here.
 */
#include "linux/SchemeHandler.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <string>
#include <vector>

#include "ChildProcess.h"
#include "ChildWatch.h"
#include "PathText.h"
#include "linux/AutostartLoginItem.h"
#include "linux/DesktopEntry.h"
#include "vumo/XdgPaths.h"

namespace vumo::SchemeHandler {

namespace {

QString desktopFileName(const Registration& registration) {
  return registration.appId + QStringLiteral(".desktop");
}

// The error_code overload makes a folder that can't be examined count as having no entry, instead
// of throwing.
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

// An entry as this agent writes it (hidden, for the scheme), as opposed to
// one a package or a user's own install put under the same name.
bool isOwnEntry(const QString& text, const Registration& registration) {
  // The MimeType is compared whole: for a scheme "abc" it must be exactly "x-scheme-handler/abc;",
  // so an entry that lists a second type is left alone.
  return DesktopEntry::boolean(text, QStringLiteral("NoDisplay")) == true &&
         DesktopEntry::value(text, QStringLiteral("MimeType")) ==
             QStringLiteral("x-scheme-handler/") + registration.scheme + u';';
}

bool write(const QString& path, const QString& text) {
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) {
    return false;
  }
  // A failed write needs no check here: QSaveFile remembers it, commit() then returns false, and
  // the old file stays as it was.
  file.write(text.toUtf8());
  return file.commit();
}

}  // namespace

Registration Registration::standard(const QString& appId) {
  Registration registration;
  registration.appId = appId;
  registration.executable = AutostartLoginItem::defaultExecutable();
  registration.dataHome = XdgPaths::dataHome();
  registration.dataDirs = XdgPaths::dataDirs();
  registration.run = [](const QString& program, const QStringList& arguments) {
    std::vector<std::string> words;
    for (const QString& argument : arguments) words.push_back(argument.toStdString());
    const auto child = ChildProcess::start(QFile::encodeName(program).toStdString(), words, {});
    // Not waited for; reaped when it ends.
    if (child) {
      // The watch has no parent, so it has to delete itself once the child exits.
      auto* watch = new ChildWatch(child->pid);
      QObject::connect(watch, &ChildWatch::exited, watch, &QObject::deleteLater);
    }
  };
  return registration;
}

QString entryText(const Registration& registration) {
  // One arg() call fills all three markers in a single pass, so a "%2" inside the path is not
  // replaced. %u is no marker for arg() and stays for the desktop to fill with the address.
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

bool ensureRegistered(const Registration& registration) {
  const QString folder = PathText::toQString(registration.dataHome / "applications");
  const QString path = QDir(folder).filePath(desktopFileName(registration));
  const QString wanted = entryText(registration);
  if (installedAnywhere(registration)) {
    // Ours from a start when the program lived elsewhere: the browser would
    // start a program that is gone. The default handler names the file, which
    // stays, so it needs no new xdg-mime call.
    QFile file(path);
    // An entry found only in a system data folder ends here, since the user's folder has no file
    // to open.
    if (!file.open(QIODevice::ReadOnly)) {
      return false;
    }
    const QString current = QString::fromUtf8(file.readAll());
    // After a move from /opt/a to /opt/b the Exec line differs, so the entry is rewritten; an
    // identical one gives false without a write.
    return isOwnEntry(current, registration) && current != wanted && write(path, wanted);
  }
  if (!QDir().mkpath(folder) || !write(path, wanted)) {
    return false;
  }
  // The entry must exist before xdg-mime is told its name. The result stays true whether or not
  // that call succeeds.
  if (registration.run) {
    registration.run(QStringLiteral("xdg-mime"), {QStringLiteral("default"), desktopFileName(registration),
                                                  QStringLiteral("x-scheme-handler/") + registration.scheme});
  }
  return true;
}

}  // namespace vumo::SchemeHandler
