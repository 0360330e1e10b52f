#pragma once

// Stand-ins for the platform services, for the platform, model and view tests.

#include <QList>
#include <QPromise>
#include <QString>
#include <QUrl>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include "LoginItem.h"
#include "Reachability.h"
#include "TokenStore.h"
#include "Wake.h"
#include "Workspace.h"
#include "vumo/Common.h"

class QWidget;

namespace vumo::test {

class FakeLoginItem final : public LoginItem {
 public:
  Expected<void, QString> registerItem() override;
  Expected<void, QString> unregisterItem() override;
  bool enabled() const override { return isEnabled; }

  bool isEnabled = false;
  // When set, the next calls fail with this text and change nothing.
  std::optional<QString> failure;
  // Registration "succeeds" but the system waits for the user's approval.
  bool needsApproval = false;
  int registerCalls = 0;
  int unregisterCalls = 0;
};

class FakeWorkspace final : public Workspace {
 public:
  bool openURL(const QUrl& url) override;
  // Resolved with canOpen at once, or left to the test when browserPending.
  QFuture<bool> openInBrowser(const QUrl& url) override;
  void activate(QWidget* window) override;

  bool canOpen = true;
  bool browserPending = false;
  std::shared_ptr<QPromise<bool>> browser;
  QList<QUrl> opened;
  QList<QWidget*> activated;
};

class FakeWake final : public Wake {
  Q_OBJECT
 public:
  void fire() { Q_EMIT woke(); }
};

class FakeReachability final : public Reachability {
  Q_OBJECT
 public:
  bool online() const override { return isOnline; }
  void goOffline() { isOnline = false; }
  void comeOnline() {
    isOnline = true;
    Q_EMIT cameOnline();
  }

  bool isOnline = true;
};

// A secret store in memory: it holds at most one token, like the real item,
// and can be locked or gone as a desktop's keyring can.
class FakeTokenStore final : public TokenStore {
  Q_OBJECT
 public:
  Loaded load() override;
  bool save(const std::string& value) override;
  void remove() override;
  // Left open until the test answers it with answerUnlock.
  QFuture<bool> unlock() override;

  // The prompt's answer: unlocked or dismissed.
  void answerUnlock(bool unlocked);
  // The desktop changes the store, outside the agent, and the store says so.
  void become(std::optional<Failure> state);

  std::optional<std::string> token;
  std::optional<Failure> failure;  // what every call meets, while set
  bool refuses = false;            // save keeps nothing and says so, as without a keyring
  int saves = 0;
  int removals = 0;
  int unlocks = 0;
  std::shared_ptr<QPromise<bool>> prompt;  // the open unlock prompt, if any
};

// A clock the test moves by hand; safe to read from the pass thread.
class ManualClock {
 public:
  explicit ManualClock(Timestamp start = 757382400.0);  // 2025-01-01T00:00:00Z
  Timestamp now() const { return now_->load(); }
  void set(Timestamp time) { now_->store(time); }
  void advance(double seconds) { now_->store(now_->load() + seconds); }
  // A function reading this clock, for the model's inputs.
  std::function<Timestamp()> function() const;

 private:
  std::shared_ptr<std::atomic<double>> now_;
};

}  // namespace vumo::test
