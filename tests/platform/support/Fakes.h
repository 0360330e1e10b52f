#pragma once

// Stand-ins for the platform services, for the platform, model and view tests.

#include <QList>
#include <QPromise>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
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
// and can be locked, gone or silent as a desktop's keyring can. Its calls
// may come from any thread; the test reads its fields once they are answered.
class FakeTokenStore final : public TokenStore {
  Q_OBJECT
 public:
  Loaded load(std::stop_token stop) override;
  bool save(const std::string& value, std::stop_token stop) override;
  void remove(std::stop_token stop) override;
  // While held, load, save and remove wait for release (at most holdLimit,
  // or their stop), as a store that owns its bus name and does not answer;
  // a stopped call changes nothing and is recorded with " (stopped)".
  void hold();
  void release();
  std::chrono::milliseconds holdLimit{30000};
  // The calls in the order the store took them: "load", "save <token>", "remove".
  QStringList calls() const;
  // Calls made on the application's main thread; the model makes none.
  std::atomic<int> callsOnMainThread{0};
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

 private:
  // Waits while held, then records the call; false when it was stopped.
  bool enter(const QString& call, const std::stop_token& stop);

  mutable std::mutex mutex_;
  std::condition_variable_any released_;
  bool held_ = false;
  QStringList calls_;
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
