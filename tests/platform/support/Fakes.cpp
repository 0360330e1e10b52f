#include "Fakes.h"

#include <QCoreApplication>
#include <QThread>
#include <utility>

namespace vumo::test {

Expected<void, QString> FakeLoginItem::registerItem() {
  ++registerCalls;
  if (failure) {
    return unexpected(*failure);
  }
  // With needsApproval set the result is still success while isEnabled ends up false, so a caller
  // has to look at enabled() as well.
  isEnabled = !needsApproval;
  return {};
}

Expected<void, QString> FakeLoginItem::unregisterItem() {
  ++unregisterCalls;
  if (failure) {
    return unexpected(*failure);
  }
  isEnabled = false;
  return {};
}

bool FakeWorkspace::openURL(const QUrl& url) {
  opened.append(url);
  return canOpen;
}

QFuture<bool> FakeWorkspace::openInBrowser(const QUrl& url) {
  opened.append(url);
  browser = std::make_shared<QPromise<bool>>();
  browser->start();
  if (!browserPending) {
    browser->addResult(canOpen);
    browser->finish();
  }
  return browser->future();
}

void FakeWorkspace::activate(QWidget* window) { activated.append(window); }

bool FakeTokenStore::enter(const QString& call, const std::stop_token& stop) {
  if (QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread()) {
    ++callsOnMainThread;
  }
  std::unique_lock lock(mutex_);
  // The wait gives up the mutex, so release() and calls() can run meanwhile. Its result is
  // ignored: after holdLimit the call goes ahead as if released.
  released_.wait_for(lock, stop, holdLimit, [this] { return !held_; });
  // Checked even when nothing was held, so a call whose token is already stopped is also recorded
  // as stopped.
  if (stop.stop_requested()) {
    calls_.append(call + QStringLiteral(" (stopped)"));
    return false;
  }
  calls_.append(call);
  return true;
}

void FakeTokenStore::hold() {
  std::lock_guard lock(mutex_);
  held_ = true;
}

void FakeTokenStore::release() {
  {
    std::lock_guard lock(mutex_);
    held_ = false;
  }
  released_.notify_all();
}

QStringList FakeTokenStore::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

TokenStore::Loaded FakeTokenStore::load(std::stop_token stop) {
  if (!enter(QStringLiteral("load"), stop)) {
    return unexpected(Failure::noService);
  }
  if (failure) {
    return unexpected(*failure);
  }
  return token;
}

bool FakeTokenStore::save(const std::string& value, std::stop_token stop) {
  if (!enter(QStringLiteral("save ") + QString::fromStdString(value), stop)) {
    return false;
  }
  // Counts refused and failed saves too, but not stopped ones.
  ++saves;
  // A locked store asks to unlock first; refused, it keeps nothing.
  if (refuses || failure) {
    return false;
  }
  token = value;
  return true;
}

void FakeTokenStore::remove(std::stop_token stop) {
  if (!enter(QStringLiteral("remove"), stop)) {
    return;
  }
  ++removals;
  if (!failure) {
    token.reset();
  }
}

QFuture<bool> FakeTokenStore::unlock() {
  ++unlocks;
  prompt = std::make_shared<QPromise<bool>>();
  prompt->start();
  return prompt->future();
}

void FakeTokenStore::answerUnlock(bool unlocked) {
  if (unlocked) {
    failure.reset();
  }
  // Needs an earlier unlock(). The member is cleared before finishing, so a continuation that
  // calls unlock() again keeps its new prompt.
  auto open = std::exchange(prompt, nullptr);
  open->addResult(unlocked);
  open->finish();
}

void FakeTokenStore::become(std::optional<Failure> state) {
  failure = state;
  Q_EMIT changed();
}

ManualClock::ManualClock(Timestamp start) : now_(std::make_shared<std::atomic<double>>(start)) {}

std::function<Timestamp()> ManualClock::function() const {
  // The copied pointer shares the time, so the function sees later set() calls and may outlive the
  // clock.
  auto now = now_;
  return [now] { return now->load(); };
}

}  // namespace vumo::test
