#pragma once

#include <sys/types.h>

#include <QObject>
#include <QSocketNotifier>
#include <memory>
#include <optional>

namespace vumo {

// Tells the event loop when a child (ChildProcess) ends, and reaps it: no
// thread and no timer, the kernel's process descriptor wakes the loop.
class ChildWatch : public QObject {
  Q_OBJECT

 public:
  explicit ChildWatch(pid_t pid, QObject* parent = nullptr);
  ~ChildWatch() override;

  pid_t pid() const { return pid_; }
  // The exit code once it has ended (-1: by a signal).
  std::optional<int> exitCode() const { return exitCode_; }

 Q_SIGNALS:
  void exited(int code);

 private:
  void reap();

  pid_t pid_;
  int descriptor_ = -1;
  std::unique_ptr<QSocketNotifier> notifier_;
  std::optional<int> exitCode_;
};

}  // namespace vumo
