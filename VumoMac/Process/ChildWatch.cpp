#include "ChildWatch.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <QMetaObject>
#include <chrono>

#include "ChildProcess.h"

namespace vumo {

ChildWatch::ChildWatch(pid_t pid, QObject* parent) : QObject(parent), pid_(pid) {
  // glibc 2.36 declares pidfd_open without C linkage.
  descriptor_ = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (descriptor_ < 0) {
    // Not a child that lives (or a kernel without process descriptors): said at once.
    QMetaObject::invokeMethod(this, &ChildWatch::reap, Qt::QueuedConnection);
    return;
  }
  notifier_ = std::make_unique<QSocketNotifier>(descriptor_, QSocketNotifier::Read);
  connect(notifier_.get(), &QSocketNotifier::activated, this, &ChildWatch::reap);
}

ChildWatch::~ChildWatch() {
  notifier_.reset();
  if (descriptor_ >= 0) {
    close(descriptor_);
  }
}

void ChildWatch::reap() {
  if (exitCode_) {
    return;
  }
  notifier_.reset();
  exitCode_ = ChildProcess::waitForExit(pid_, std::chrono::milliseconds(0)).value_or(-1);
  Q_EMIT exited(*exitCode_);
}

}  // namespace vumo
