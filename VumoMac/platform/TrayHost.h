#pragma once

#include <QColor>
#include <QObject>
#include <optional>

namespace vumo {

// Whether the desktop has a place for tray items now, and when one appears.
class TrayHost : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;

  virtual bool present() const = 0;
  // Whether the host draws a themed symbolic icon in its own text colour.
  // Only then is the item named after one: the others would show the
  // symbolic icon's fixed grey, whatever the panel's colour.
  virtual bool recoloursSymbolicIcons() const { return false; }
  // The text colour the tray draws in, where it says (an XEmbed tray's
  // _NET_SYSTEM_TRAY_COLORS): a light one means a dark panel.
  virtual std::optional<QColor> textColor() const { return std::nullopt; }

 Q_SIGNALS:
  // A host came up (at login, panels often start after the agent), or came
  // back after a restart.
  void appeared();
};

}  // namespace vumo
