// Stands in for a desktop's panel on the session bus: a StatusNotifierWatcher
// with its host registered and, for "dark" and "light", the settings
// portal answering org.freedesktop.appearance color-scheme ("gtk-dark" is a
// dark panel with no portal, where GTK's theme alone says dark). When an item
// registers it reads the item's IconName, ToolTip and IconPixmap, writes them
// to OUT/item.txt, draws the item on a panel of the scheme's colour as
// OUT/panel-SCHEME.png, and exits; with "stay" it goes on as the panel,
// so the item keeps a host and can be activated. Like the hosts that do not
// recolour symbolic icons (Xfce's, waybar's), it draws the named icon from
// the icon theme when it finds one, as the theme's file has it, and the
// largest pixmap otherwise.
// Usage: vumo-test-tray-host OUT dark|light|gtk-dark|none [stay]
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <QTimer>
#include <cstdio>
#include <utility>

#include "Contrast.h"

namespace {

struct Pixmap {
  int width = 0;
  int height = 0;
  QByteArray bytes;  // ARGB32, big-endian, as the protocol sends it
};

const QDBusArgument& operator>>(const QDBusArgument& in, Pixmap& pixmap) {
  in.beginStructure();
  in >> pixmap.width >> pixmap.height >> pixmap.bytes;
  in.endStructure();
  return in;
}

QDBusArgument& operator<<(QDBusArgument& out, const Pixmap& pixmap) {
  out.beginStructure();
  out << pixmap.width << pixmap.height << pixmap.bytes;
  out.endStructure();
  return out;
}

QVariant itemProperty(const QDBusConnection& bus, const QString& service, const QString& name) {
  QDBusMessage get = QDBusMessage::createMethodCall(service, QStringLiteral("/StatusNotifierItem"),
                                                    QStringLiteral("org.freedesktop.DBus.Properties"),
                                                    QStringLiteral("Get"));
  get.setArguments({QStringLiteral("org.kde.StatusNotifierItem"), name});
  const QDBusMessage reply = bus.call(get, QDBus::Block, 5000);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
  return reply.arguments().constFirst().value<QDBusVariant>().variant();
}

// The scalable file of a named icon in the hicolor theme, or nothing.
QString themeFile(const QString& name) {
  if (name.isEmpty()) return {};
  QString dirs = qEnvironmentVariable("XDG_DATA_DIRS");
  if (dirs.isEmpty()) dirs = QStringLiteral("/usr/local/share:/usr/share");
  for (const QString& dir : dirs.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
    const QString file =
        dir + QStringLiteral("/icons/hicolor/scalable/apps/") + name + QStringLiteral(".svg");
    if (QFile::exists(file)) return file;
  }
  return {};
}

class Portal : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
 public:
  explicit Portal(uint scheme) : scheme_(scheme) {}

 public Q_SLOTS:
  QDBusVariant Read(const QString& group, const QString& key) {
    QTimer::singleShot(0, this, &Portal::answered);
    if (group != QLatin1String("org.freedesktop.appearance") || key != QLatin1String("color-scheme"))
      return QDBusVariant(QVariant::fromValue(QDBusVariant(QString())));
    return QDBusVariant(QVariant::fromValue(QDBusVariant(scheme_)));
  }

 Q_SIGNALS:
  // The watcher comes up only after the agent has its answer, so the item
  // it registers is already drawn for the scheme.
  void answered();

 private:
  uint scheme_;
};

class Watcher : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
  Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
  Q_PROPERTY(int ProtocolVersion READ protocolVersion)
  Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)
 public:
  Watcher(QDBusConnection bus, QString out, QString scheme, bool stay)
      : bus_(std::move(bus)), out_(std::move(out)), scheme_(std::move(scheme)), stay_(stay) {}

  bool hostRegistered() const { return true; }
  int protocolVersion() const { return 0; }
  QStringList items() const { return items_; }

 public Q_SLOTS:
  void RegisterStatusNotifierHost(const QString&) {}
  void RegisterStatusNotifierItem(const QString& service) {
    if (items_.contains(service)) return;
    items_ << service;
    // Answer the call first: the item reads nothing back while it waits.
    QTimer::singleShot(0, this, [this, service] { inspect(service); });
  }

 Q_SIGNALS:
  void StatusNotifierItemRegistered(const QString& service);
  void StatusNotifierHostRegistered();

 private:
  void inspect(const QString& service) {
    const QString iconName = itemProperty(bus_, service, QStringLiteral("IconName")).toString();
    QString toolTip;
    const QVariant tip = itemProperty(bus_, service, QStringLiteral("ToolTip"));
    if (tip.canConvert<QDBusArgument>()) {
      const QDBusArgument argument = tip.value<QDBusArgument>();
      QString icon, title, text;
      QList<Pixmap> ignored;
      argument.beginStructure();
      argument >> icon >> ignored >> title >> text;
      argument.endStructure();
      toolTip = title + QLatin1Char('|') + text;
      toolTip.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    }
    QList<Pixmap> pixmaps;
    const QVariant icons = itemProperty(bus_, service, QStringLiteral("IconPixmap"));
    if (icons.canConvert<QDBusArgument>()) icons.value<QDBusArgument>() >> pixmaps;

    // A dark panel for a dark desktop, whether the portal or GTK's theme says so.
    const bool dark = scheme_ == QLatin1String("dark") || scheme_ == QLatin1String("gtk-dark");
    const QColor panel = dark ? QColor(0x1f, 0x1f, 0x1f) : QColor(0xf0, 0xf0, 0xf0);
    qreal best = 1;
    qreal body = 1;
    const Pixmap* largest = nullptr;
    for (const Pixmap& p : pixmaps)
      if (!largest || p.width > largest->width) largest = &p;
    QImage image;
    QString drawn = QStringLiteral("none");
    const QString themed = themeFile(iconName);
    if (!themed.isEmpty()) {
      QSvgRenderer svg(themed);
      image = QImage(32, 32, QImage::Format_ARGB32);
      image.fill(Qt::transparent);
      QPainter painter(&image);
      svg.render(&painter, QRectF(0, 0, 32, 32));
      drawn = QStringLiteral("theme");
    } else if (largest && largest->bytes.size() == qsizetype(largest->width) * largest->height * 4) {
      image = QImage(largest->width, largest->height, QImage::Format_ARGB32);
      for (int y = 0; y < largest->height; ++y)
        for (int x = 0; x < largest->width; ++x) {
          const auto* b =
              reinterpret_cast<const uchar*>(largest->bytes.constData()) + (y * largest->width + x) * 4;
          image.setPixel(x, y, qRgba(b[1], b[2], b[3], b[0]));
        }
      drawn = QStringLiteral("pixmap");
    }
    if (!image.isNull()) {
      // A strip of panel with the item in it, as the panel would show it.
      QImage strip(image.width() * 4, image.height() + 16, QImage::Format_ARGB32);
      strip.fill(panel);
      QPainter painter(&strip);
      painter.drawImage(strip.width() - image.width() - 8, 8, image);
      painter.end();
      strip.save(out_ + QStringLiteral("/panel-%1.png").arg(scheme_));
      best = vumo::test::markContrast(strip, panel);
      QImage tile(image.size(), QImage::Format_ARGB32);
      tile.fill(panel);
      QPainter onPanel(&tile);
      onPanel.drawImage(0, 0, image);
      onPanel.end();
      body = vumo::test::markBodyContrast(tile, panel);
    }
    QFile report(out_ + QStringLiteral("/item.txt"));
    if (report.open(QIODevice::WriteOnly)) {
      report.write(
          QStringLiteral("service=%1\nIconName=%2\nToolTip=%3\npixmaps=%4\ndrawn=%5\ncontrast=%6\nbody=%7\n")
              .arg(service, iconName, toolTip)
              .arg(pixmaps.size())
              .arg(drawn)
              .arg(best, 0, 'f', 2)
              .arg(body, 0, 'f', 2)
              .toUtf8());
    }
    if (!stay_) QCoreApplication::quit();
  }

  QDBusConnection bus_;
  QString out_;
  QString scheme_;
  bool stay_;
  QStringList items_;
};

}  // namespace

Q_DECLARE_METATYPE(Pixmap)

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const bool stay = argc == 4 && QByteArray(argv[3]) == "stay";
  if (argc != 3 && !stay) {
    std::fprintf(stderr, "usage: vumo-test-tray-host OUT dark|light|gtk-dark|none [stay]\n");
    return 2;
  }
  qDBusRegisterMetaType<Pixmap>();
  qDBusRegisterMetaType<QList<Pixmap>>();
  const QString out = QString::fromLocal8Bit(argv[1]);
  const QString scheme = QString::fromLocal8Bit(argv[2]);
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    std::fprintf(stderr, "no session bus\n");
    return 1;
  }
  // gtk-dark: no portal; the desktop says dark only through GTK's theme.
  const bool portalled = scheme == QLatin1String("dark") || scheme == QLatin1String("light");
  Portal portal(scheme == QLatin1String("dark") ? 1 : 2);
  if (portalled) {
    if (!bus.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &portal,
                            QDBusConnection::ExportAllSlots) ||
        !bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop"))) {
      std::fprintf(stderr, "could not stand in for the portal\n");
      return 1;
    }
  }
  Watcher watcher(bus, out, scheme, stay);
  const auto startWatcher = [&] {
    if (!bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), &watcher,
                            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties |
                                QDBusConnection::ExportAllSignals) ||
        !bus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher"))) {
      std::fprintf(stderr, "could not own org.kde.StatusNotifierWatcher\n");
      QCoreApplication::exit(1);
      return;
    }
    Q_EMIT watcher.StatusNotifierHostRegistered();
  };
  if (!portalled) {
    startWatcher();
  } else {
    QObject::connect(&portal, &Portal::answered, &app, [&] {
      static bool started = false;
      if (!std::exchange(started, true)) startWatcher();
    });
  }
  // An item that never registers fails the test; the script gives up first.
  if (!stay) QTimer::singleShot(60000, &app, [] { QCoreApplication::exit(1); });
  return QCoreApplication::exec();
}

#include "TrayHostStandIn.moc"
