#pragma once

#include <QDateTime>

#include "vumo/Common.h"

// The app's one conversion between stream timestamps (seconds since the
// reference date) and Qt's points in time. The settings and state files keep
// their own date formats (platform/linux/Settings.cpp, StateFile.cpp).
namespace vumo::Clock {

// The system clock's reading, as a timestamp.
Timestamp now();
// The point in time of a timestamp, to the nearest millisecond, in UTC.
QDateTime dateTime(Timestamp timestamp);

}  // namespace vumo::Clock
