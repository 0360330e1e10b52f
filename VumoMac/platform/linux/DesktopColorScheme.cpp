#include "linux/DesktopColorScheme.h"

namespace vumo {

DesktopColorScheme::DesktopColorScheme(const QDBusConnection& bus, std::filesystem::path configHome,
                                       QObject* parent)
    : ColorScheme(parent), portal_(bus), gtk_(std::move(configHome)) {
  connect(&portal_, &ColorScheme::changed, this, &ColorScheme::changed);
  connect(&gtk_, &ColorScheme::changed, this, &ColorScheme::changed);
}

ColorScheme::Preference DesktopColorScheme::preference() const {
  const Preference portal = portal_.preference();
  return portal != Preference::none ? portal : gtk_.preference();
}

}  // namespace vumo

// Kept in this object so a program using only this service links nothing else.
#include "moc_DesktopColorScheme.cpp"
