/*
 * Subtracts referenceEpochUnix from the system clock's Unix seconds to make a timestamp, and adds
 * it back before rounding to milliseconds for Qt.
 */
#include "Clock.h"

#include <chrono>
#include <cmath>

namespace vumo::Clock {

Timestamp now() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration<double>(since).count() - referenceEpochUnix;
}

QDateTime dateTime(Timestamp timestamp) {
  const auto msecs = static_cast<qint64>(std::llround((timestamp + referenceEpochUnix) * 1000.0));
  return QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC);
}

}  // namespace vumo::Clock
