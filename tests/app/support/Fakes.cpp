#include "Fakes.h"

namespace vumo::test {

Expected<void, QString> FakeLoginItem::registerItem() {
  ++registerCalls;
  if (failure) {
    return unexpected(*failure);
  }
  // Pending approval is not a failure: the call succeeds while the item stays disabled.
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
  // When pending, the returned future stays unfinished until the test completes `browser` itself.
  if (!browserPending) {
    browser->addResult(canOpen);
    browser->finish();
  }
  return browser->future();
}

void FakeWorkspace::activate(QWidget* window) { activated.append(window); }

bool FakeTokenStore::save(const std::string& value) {
  if (refuses) {
    return false;
  }
  token = value;
  return true;
}

ManualClock::ManualClock(Timestamp start) : now_(std::make_shared<std::atomic<double>>(start)) {}

std::function<Timestamp()> ManualClock::function() const {
  // Capturing the shared pointer, not `this`, lets the function outlive the clock.
  auto now = now_;
  return [now] { return now->load(); };
}

}  // namespace vumo::test
