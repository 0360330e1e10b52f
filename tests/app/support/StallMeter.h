#pragma once

#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>

namespace vumo::test {

// The longest the main thread went without serving its event loop, from
// construction on: a timer asks every millisecond, and the widest gap counts.
class StallMeter {
 public:
  StallMeter() {
    tick_.setInterval(1);
    QObject::connect(&tick_, &QTimer::timeout, [this] { note(); });
    clock_.start();
    tick_.start();
  }
  double longestMs() {
    note();
    return double(longest_) / 1e6;
  }

 private:
  void note() {
    longest_ = std::max(longest_, clock_.nsecsElapsed() - last_);
    last_ = clock_.nsecsElapsed();
  }
  QElapsedTimer clock_;
  QTimer tick_;
  qint64 last_ = 0;
  qint64 longest_ = 0;
};

}  // namespace vumo::test
