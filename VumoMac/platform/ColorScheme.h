#pragma once

#include <QObject>

namespace vumo {

// The desktop's light or dark preference. Panels follow it even where the
// app's own palette does not (Qt's default palette stays light on a dark
// desktop), so the tray mark is coloured from this first.
class ColorScheme : public QObject {
  Q_OBJECT
 public:
  enum class Preference { none, dark, light };

  using QObject::QObject;
  virtual Preference preference() const = 0;

 Q_SIGNALS:
  void changed();
};

}  // namespace vumo
