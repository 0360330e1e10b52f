/*
 * Derives a dark or none preference from GTK's settings and reports when it changes. read() is the
 * one place that settles it: it finds the XSETTINGS owner, reads the theme name from its property,
 * falls back to the settings files and refreshes the file watches. File changes and X events both
 * lead back to read(), which looks everything up anew. watchXSettings() renews owner_ and must run
 * before xsettingsThemeName(), which reads from that window.
 */
#include "linux/GtkColorScheme.h"

#include "PathText.h"
#include "linux/X11.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QSettings>
#include <QtEndian>
#include <cstdlib>

namespace vumo {

namespace {

bool saysYes(const QVariant& value) {
  const QString text = value.toString().trimmed().toLower();
  return text == QLatin1String("1") || text == QLatin1String("true") || text == QLatin1String("yes");
}

// The settings files GTK 3 and 4 read, in the order they are asked.
QStringList settingsFiles(const std::filesystem::path& configHome) {
  const QString home = PathText::toQString(configHome);
  return {home + QStringLiteral("/gtk-4.0/settings.ini"), home + QStringLiteral("/gtk-3.0/settings.ini")};
}

}  // namespace

bool GtkColorScheme::namesDark(const QString& themeName) {
  // "Adwaita-dark", "Greybird-dark", "Arc-Dark"; GTK 4 writes "Adwaita:dark".
  const QString name = themeName.trimmed();
  return name.endsWith(QLatin1String("-dark"), Qt::CaseInsensitive) ||
         name.endsWith(QLatin1String(":dark"), Qt::CaseInsensitive);
}

ColorScheme::Preference GtkColorScheme::fromSettingsFile(const QString& path) {
  if (!QFileInfo::exists(path)) return Preference::none;
  const QSettings ini(path, QSettings::IniFormat);
  // QSettings addresses a key of the [Settings] group as Settings/key. Either key suffices, so the
  // flag gives dark whatever the theme is called.
  if (saysYes(ini.value(QStringLiteral("Settings/gtk-application-prefer-dark-theme"))) ||
      namesDark(ini.value(QStringLiteral("Settings/gtk-theme-name")).toString()))
    return Preference::dark;
  return Preference::none;
}

// Walks the settings by offset and checks each bound before reading the bytes behind it.
std::optional<QString> GtkColorScheme::themeNameOf(const QByteArray& xsettings) {
  // The XSETTINGS layout: byte order, 3 unused, serial, count; then each
  // setting: type, unused, name length, name padded to 4, serial, value.
  const auto* data = reinterpret_cast<const uchar*>(xsettings.constData());
  const qsizetype size = xsettings.size();
  if (size < 12) return std::nullopt;
  const bool bigEndian = data[0] == 1;
  const auto card16 = [&](qsizetype at) {
    return bigEndian ? qFromBigEndian<quint16>(data + at) : qFromLittleEndian<quint16>(data + at);
  };
  const auto card32 = [&](qsizetype at) {
    return bigEndian ? qFromBigEndian<quint32>(data + at) : qFromLittleEndian<quint32>(data + at);
  };
  // Rounds up to a multiple of four: 13 becomes 16, and 16 stays.
  const auto padded = [](qsizetype length) { return (length + 3) & ~qsizetype(3); };
  const quint32 count = card32(8);
  qsizetype at = 12;
  for (quint32 i = 0; i < count; ++i) {
    if (at + 4 > size) return std::nullopt;
    const uchar type = data[at];
    const qsizetype nameLength = card16(at + 2);
    const qsizetype nameAt = at + 4;
    // With Net/ThemeName as the first setting, the 13-byte name starts at 16 and its value at 16 +
    // 16 + 4 = 36.
    at = nameAt + padded(nameLength) + 4;  // the name, then the serial
    if (at > size) return std::nullopt;
    const QByteArray name(xsettings.constData() + nameAt, nameLength);
    switch (type) {
      case 0:  // integer
        at += 4;
        break;
      case 1: {  // string
        if (at + 4 > size) return std::nullopt;
        const qsizetype length = card32(at);
        if (length > size - at - 4) return std::nullopt;
        if (name == "Net/ThemeName") return QString::fromUtf8(xsettings.constData() + at + 4, length);
        at += 4 + padded(length);
        break;
      }
      case 2:  // colour: four 16-bit channels
        at += 8;
        break;
      // The size of an unknown type's value is not known, so the settings after it cannot be
      // found.
      default:
        return std::nullopt;
    }
    if (at > size) return std::nullopt;
  }
  return std::nullopt;
}

GtkColorScheme::GtkColorScheme(std::filesystem::path configHome, QObject* parent)
    : ColorScheme(parent), configHome_(std::move(configHome)) {
  // A settings tool rewrites the file, or puts a new one in its place.
  connect(&files_, &QFileSystemWatcher::fileChanged, this, &GtkColorScheme::read);
  connect(&files_, &QFileSystemWatcher::directoryChanged, this, &GtkColorScheme::read);
  if (xcb_connection_t* connection = X11::connection()) {
    selection_ = X11::atom(connection, "_XSETTINGS_S" + QByteArray::number(X11::screenNumber()));
    property_ = X11::atom(connection, "_XSETTINGS_SETTINGS");
    manager_ = X11::atom(connection, "MANAGER");
    QCoreApplication::instance()->installNativeEventFilter(this);
  }
  // A changed() emitted here reaches no caller, as none can have connected yet; preference()
  // already has the result.
  read();
}

GtkColorScheme::~GtkColorScheme() {
  // Removing a filter that was not installed, as without X, does nothing.
  if (QCoreApplication::instance()) QCoreApplication::instance()->removeNativeEventFilter(this);
}

// Looks the owner up afresh, since the daemon may have gone or been replaced. A zero owner_ turns
// off both the property read and the filter's property check.
void GtkColorScheme::watchXSettings() {
  xcb_connection_t* connection = selection_ ? X11::connection() : nullptr;
  owner_ = 0;
  if (!connection) return;
  xcb_get_selection_owner_reply_t* reply =
      xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection_), nullptr);
  owner_ = reply ? reply->owner : 0;
  std::free(reply);
  if (owner_ == 0) return;
  // The daemon rewrites its property when a setting changes.
  const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  // Requested before read() fetches the property, so a change after the fetch still brings an
  // event.
  xcb_change_window_attributes(connection, owner_, XCB_CW_EVENT_MASK, &mask);
  xcb_flush(connection);
}

std::optional<QString> GtkColorScheme::xsettingsThemeName() const {
  xcb_connection_t* connection = owner_ ? X11::connection() : nullptr;
  if (!connection) return std::nullopt;
  // The limit counts 32-bit units, so 1 << 20 allows 4 MiB. A property of another type comes back
  // empty, which themeNameOf() rejects as shorter than 12 bytes.
  xcb_get_property_reply_t* reply = xcb_get_property_reply(
      connection, xcb_get_property(connection, 0, owner_, property_, property_, 0, 1 << 20), nullptr);
  if (!reply) return std::nullopt;
  const QByteArray value(static_cast<const char*>(xcb_get_property_value(reply)),
                         xcb_get_property_value_length(reply));
  std::free(reply);
  return themeNameOf(value);
}

void GtkColorScheme::read() {
  Preference found = Preference::none;
  watchXSettings();
  if (const auto name = xsettingsThemeName(); name && namesDark(*name)) found = Preference::dark;
  // The settings folders may come later than the agent.
  const QString home = PathText::toQString(configHome_);
  // Watching the parent folder makes read() run again when a gtk-3.0 or gtk-4.0 folder is created
  // in it.
  if (QFileInfo::exists(home) && !files_.directories().contains(home)) files_.addPath(home);
  for (const QString& file : settingsFiles(configHome_)) {
    // An answer already found skips the file's content, but both files still get their watches
    // below.
    if (found == Preference::none) found = fromSettingsFile(file);
    // Watched while there, and its folder for when it appears or is replaced.
    const QString folder = QFileInfo(file).absolutePath();
    // The watcher drops a file that was removed or replaced, so a later read has to add it again.
    if (QFileInfo::exists(file) && !files_.files().contains(file)) files_.addPath(file);
    if (QFileInfo::exists(folder) && !files_.directories().contains(folder)) files_.addPath(folder);
  }
  if (found == preference_) return;
  preference_ = found;
  Q_EMIT changed();
}

bool GtkColorScheme::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
  if (eventType != "xcb_generic_event_t") return false;
  const auto* event = static_cast<const xcb_generic_event_t*>(message);
  const uint8_t kind = event->response_type & 0x7f;
  if (kind == XCB_PROPERTY_NOTIFY) {
    const auto* property = static_cast<const xcb_property_notify_event_t*>(message);
    // Property events for other windows can arrive on the same connection, so window and property
    // must both match.
    if (owner_ != 0 && property->window == owner_ && property->atom == property_) read();
  } else if (kind == XCB_CLIENT_MESSAGE) {
    // A daemon that starts after the agent announces itself to the root window.
    const auto* client = static_cast<const xcb_client_message_event_t*>(message);
    // Reading again finds the new owner and subscribes to its window.
    if (client->type == manager_ && client->data.data32[1] == selection_) read();
  }
  return false;
}

}  // namespace vumo

// Kept in this object so a program using only this service links nothing else.
#include "moc_GtkColorScheme.cpp"
