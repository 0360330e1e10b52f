#pragma once

#include <QObject>
#include <QTimer>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Reachability.h"

#include "vumo/Syncer.h"

namespace vumo {

// The passes that start by themselves besides the regular timer: soon again
// after a failure that passes by itself, when the network returns after a
// failure of the network, and after a wake once the network is up. Each is a
// single-shot timer armed only after a failure or a wake, so an agent that
// does not fail wakes for nothing but its regular timer.
//
// The network's return only brings the retry of the current step forward,
// once per step, and the step still lasts its full length: a network that
// comes and goes every few seconds gets no more passes than the schedule.
class SyncTriggers final : public QObject {
  Q_OBJECT
 public:
  using Clock = std::chrono::steady_clock;

  struct Timing {
    // Retry delays after consecutive passing failures; the last one repeats.
    std::vector<std::chrono::milliseconds> retryDelays{std::chrono::minutes(1), std::chrono::minutes(5),
                                                       std::chrono::minutes(15), std::chrono::minutes(60)};
    // From the network's return to the pass, so that DNS settles.
    std::chrono::milliseconds networkGrace{std::chrono::seconds(3)};
    // How long a wake without network waits for it before its pass runs anyway.
    std::chrono::milliseconds wakeNetworkWait{std::chrono::minutes(2)};
    // After "too many attempts": at least this long, or as long as the
    // service asks (its Retry-After), at most the longest.
    std::chrono::milliseconds throttleWait{std::chrono::minutes(5)};
    std::chrono::milliseconds longestThrottleWait{std::chrono::minutes(60)};
    // Where the steps are measured; tests move it by hand.
    std::function<Clock::time_point()> now = Clock::now;
  };

  // `regular` is the model's periodic timer: a retry it would overtake is left to it.
  SyncTriggers(Timing timing, std::shared_ptr<Reachability> reachability, const QTimer* regular,
               QObject* parent = nullptr);

  void woke();
  // Every pass, whatever started it: it covers whatever was waiting.
  void passStarted();
  void passSucceeded();
  void passFailed(const Syncer::Failure& failure);
  // Signed out: nothing is pending and the delays start over.
  void reset();

  // The delay of the retry that is armed, if one is.
  std::optional<std::chrono::milliseconds> pendingRetry() const;
  // How long until a pass starts by itself: a retry, the network's or a
  // wake's pass, or else the regular timer; none when nothing is armed.
  std::optional<std::chrono::milliseconds> untilNextPass() const;
  // The service asked for a pause that is not over: nothing automatic starts a
  // pass before the retry that ends it, not even the regular timer.
  bool holdsBack() const;

 Q_SIGNALS:
  // A pass should start now.
  void due();

 private:
  void networkCameBack();
  void startNetworkPass();
  bool networkPassAllowed() const;
  void scheduleRetry(const Syncer::Failure& failure);
  std::chrono::milliseconds throttleWait(const Syncer::Failure& failure) const;

  Timing timing_;
  std::shared_ptr<Reachability> reachability_;
  const QTimer* regular_;
  QTimer retry_;
  QTimer grace_;
  QTimer wakeWait_;
  std::size_t failures_ = 0;  // consecutive passing failures
  // When the current step's retry is due, and before when the network's
  // return starts nothing (past once the step's network pass has run).
  std::optional<Clock::time_point> stepDue_;
  std::optional<Clock::time_point> networkAfter_;
  std::optional<Clock::time_point> holdUntil_;  // the service's pause
  bool graceIsNetworkPass_ = false;
  bool running_ = false;
  bool lastFailedForNetwork_ = false;
  bool onlineDuringPass_ = false;
};

}  // namespace vumo
