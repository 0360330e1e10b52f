/*
 * Starts the agent at login through a desktop entry in the autostart folder. registerItem writes
 * the entry from entryText, unregisterItem deletes it, and enabled reads it back from disk, so the
 * file itself is the only record of the setting. followMovedProgram compares the file with a fresh
 * entryText and rewrites it when only the program's location differs.
 */
#include "linux/AutostartLoginItem.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include "PathText.h"
#include "linux/DesktopEntry.h"
#include "vumo/XdgPaths.h"

namespace vumo {

namespace {

// What the entry says besides where the program is.
QStringList linesBesidesProgram(const QString& text) {
  QStringList lines = text.split(u'\n');
  lines.removeIf([](const QString& line) {
    return line.startsWith(QLatin1String("Exec=")) || line.startsWith(QLatin1String("TryExec="));
  });
  return lines;
}

}  // namespace

std::filesystem::path AutostartLoginItem::defaultFolder() { return XdgPaths::configHome() / "autostart"; }

QString AutostartLoginItem::defaultExecutable() {
  QString appImage = qEnvironmentVariable("APPIMAGE");
  // A relative APPIMAGE is passed over, since the session that reads the entry need not share this
  // process's working directory.
  if (!appImage.isEmpty() && QFileInfo(appImage).isAbsolute()) {
    return appImage;
  }
  return QCoreApplication::applicationFilePath();
}

AutostartLoginItem::AutostartLoginItem(QString appId, std::filesystem::path folder, QString executable)
    : appId_(std::move(appId)), folder_(std::move(folder)), executable_(std::move(executable)) {}

std::filesystem::path AutostartLoginItem::entryFile() const {
  return folder_ / (appId_.toStdString() + ".desktop");
}

// followMovedProgram also compares against this text. Changing a line other than Exec or TryExec
// makes entries written before the change look edited by the user, and they are then no longer
// followed. Passing the three values to one arg call keeps a %2 inside a path from being read as a
// marker.
QString AutostartLoginItem::entryText() const {
  return QStringLiteral(
             "[Desktop Entry]\n"
             "Type=Application\n"
             "Name=Vumo\n"
             "Comment=Envia o Tempo de Uso do iPhone para o Vumo\n"
             "Exec=%1\n"
             // A removed program leaves no broken login item: the session skips the entry.
             "TryExec=%2\n"
             "Icon=%3\n"
             "Terminal=false\n"
             "X-GNOME-Autostart-Delay=5\n"
             "X-KDE-autostart-after=panel\n")
      .arg(DesktopEntry::execArgument(executable_), DesktopEntry::stringValue(executable_), appId_);
}

Expected<void, QString> AutostartLoginItem::registerItem() {
  QString folder = PathText::toQString(folder_);
  if (!QDir().mkpath(folder)) {
    return unexpected(QStringLiteral("não foi possível criar a pasta %1").arg(folder));
  }
  QSaveFile file(PathText::toQString(entryFile()));
  if (!file.open(QIODevice::WriteOnly)) {
    return unexpected(
        QStringLiteral("não foi possível gravar %1: %2").arg(file.fileName(), file.errorString()));
  }
  file.write(entryText().toUtf8());
  // QSaveFile replaces the entry only here, and an earlier write error also makes commit fail, so
  // on failure the previous entry stays as it was.
  if (!file.commit()) {
    return unexpected(
        QStringLiteral("não foi possível gravar %1: %2").arg(file.fileName(), file.errorString()));
  }
  return {};
}

Expected<void, QString> AutostartLoginItem::unregisterItem() {
  QFile file(PathText::toQString(entryFile()));
  // An absent entry is already the wanted state, so removing twice succeeds.
  if (!file.exists()) {
    return {};
  }
  if (!file.remove()) {
    return unexpected(
        QStringLiteral("não foi possível apagar %1: %2").arg(file.fileName(), file.errorString()));
  }
  return {};
}

// With Exec=/old/vumo on disk and /new/vumo running, the remaining lines match and the entry is
// rewritten. An added Hidden=true makes them differ, and the file is left alone. False also covers
// a missing entry, one already up to date and a failed rewrite.
bool AutostartLoginItem::followMovedProgram() {
  QFile file(PathText::toQString(entryFile()));
  if (!file.open(QIODevice::ReadOnly)) {
    return false;
  }
  const QString current = QString::fromUtf8(file.readAll());
  const QString wanted = entryText();
  // Anything else the entry says (switched off, other keys) is the user's;
  // an entry of an earlier version without TryExec is the agent's own.
  if (current == wanted || linesBesidesProgram(current) != linesBesidesProgram(wanted)) {
    return false;
  }
  return registerItem().has_value();
}

bool AutostartLoginItem::enabled() const {
  QFile file(PathText::toQString(entryFile()));
  if (!file.open(QIODevice::ReadOnly)) {
    return false;
  }
  QString text = QString::fromUtf8(file.readAll());
  // The two keys work in opposite directions: Hidden switches the entry off when true, the GNOME
  // key when false.
  return DesktopEntry::boolean(text, QStringLiteral("Hidden")) != true &&
         DesktopEntry::boolean(text, QStringLiteral("X-GNOME-Autostart-enabled")) != false;
}

}  // namespace vumo
