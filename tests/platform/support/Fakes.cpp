#include "Fakes.h"

#include <utility>

namespace vumo::test {

Expected<void, QString> FakeLoginItem::registerItem() {
  ++registerCalls;
  if (failure) {
    return unexpected(*failure);
  }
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

TokenStore::Loaded FakeTokenStore::load() {
  if (failure) {
    return unexpected(*failure);
  }
  return token;
}

bool FakeTokenStore::save(const std::string& value) {
  ++saves;
  // A locked store asks to unlock first; refused, it keeps nothing.
  if (refuses || failure) {
    return false;
  }
  token = value;
  return true;
}

void FakeTokenStore::remove() {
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
  auto now = now_;
  return [now] { return now->load(); };
}

}  // namespace vumo::test
