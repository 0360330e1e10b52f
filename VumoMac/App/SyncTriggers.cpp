#include "SyncTriggers.h"

#include <algorithm>
#include <utility>

namespace vumo {

namespace {

std::chrono::milliseconds untilThen(SyncTriggers::Clock::time_point then,
                                    SyncTriggers::Clock::time_point now) {
  return std::max(std::chrono::milliseconds(0), std::chrono::ceil<std::chrono::milliseconds>(then - now));
}

}  // namespace

SyncTriggers::SyncTriggers(Timing timing, std::shared_ptr<Reachability> reachability, const QTimer* regular,
                           QObject* parent)
    : QObject(parent), timing_(std::move(timing)), reachability_(std::move(reachability)), regular_(regular) {
  if (!timing_.now) {
    timing_.now = Clock::now;
  }
  for (QTimer* timer : {&retry_, &grace_, &wakeWait_}) {
    timer->setSingleShot(true);
  }
  connect(&retry_, &QTimer::timeout, this, &SyncTriggers::due);
  connect(&grace_, &QTimer::timeout, this, [this] {
    wakeWait_.stop();
    if (std::exchange(graceIsNetworkPass_, false)) {
      // This pass is the step's retry, early: the next network return waits for the next step.
      networkAfter_ = stepDue_;
    }
    Q_EMIT due();
  });
  connect(&wakeWait_, &QTimer::timeout, this, &SyncTriggers::due);
  if (reachability_) {
    connect(reachability_.get(), &Reachability::cameOnline, this, &SyncTriggers::networkCameBack);
  }
}

void SyncTriggers::woke() {
  if (running_ || holdsBack()) {
    return;
  }
  // logind's wake signal often comes before the Wi-Fi is up; a pass then would
  // fail for the network and wait for the next trigger.
  if (reachability_ && !reachability_->online()) {
    wakeWait_.start(timing_.wakeNetworkWait);
    return;
  }
  Q_EMIT due();
}

void SyncTriggers::networkCameBack() {
  if (running_) {
    onlineDuringPass_ = true;
    return;
  }
  if (wakeWait_.isActive()) {
    grace_.start(timing_.networkGrace);  // the wake's own pass
    return;
  }
  if (lastFailedForNetwork_ && networkPassAllowed()) {
    startNetworkPass();
  }
}

void SyncTriggers::startNetworkPass() {
  graceIsNetworkPass_ = true;
  grace_.start(timing_.networkGrace);
}

bool SyncTriggers::networkPassAllowed() const { return !networkAfter_ || timing_.now() >= *networkAfter_; }

void SyncTriggers::passStarted() {
  running_ = true;
  onlineDuringPass_ = false;
  graceIsNetworkPass_ = false;
  retry_.stop();
  grace_.stop();
  wakeWait_.stop();
}

void SyncTriggers::passSucceeded() {
  running_ = false;
  failures_ = 0;
  stepDue_.reset();
  networkAfter_.reset();
  holdUntil_.reset();
  lastFailedForNetwork_ = false;
}

void SyncTriggers::passFailed(const Syncer::Failure& failure) {
  running_ = false;
  lastFailedForNetwork_ = failure.isNetwork();
  if (failure.passes()) {
    scheduleRetry(failure);
  }
  if (lastFailedForNetwork_ && onlineDuringPass_ && networkPassAllowed()) {
    // The network came back while this pass was failing for it: one follow-up.
    startNetworkPass();
  }
}

void SyncTriggers::reset() {
  retry_.stop();
  grace_.stop();
  wakeWait_.stop();
  failures_ = 0;
  stepDue_.reset();
  networkAfter_.reset();
  holdUntil_.reset();
  graceIsNetworkPass_ = false;
  lastFailedForNetwork_ = false;
  onlineDuringPass_ = false;
}

std::optional<std::chrono::milliseconds> SyncTriggers::pendingRetry() const {
  if (!retry_.isActive()) {
    return std::nullopt;
  }
  return retry_.intervalAsDuration();
}

std::optional<std::chrono::milliseconds> SyncTriggers::untilNextPass() const {
  std::optional<std::chrono::milliseconds> soonest;
  for (const QTimer* timer : {&retry_, &grace_, &wakeWait_}) {
    if (timer->isActive() && (!soonest || timer->remainingTimeAsDuration() < *soonest))
      soonest = timer->remainingTimeAsDuration();
  }
  // The regular pass is skipped while the service's pause holds, and the retry that ends it is armed.
  if (!soonest && regular_ != nullptr && regular_->isActive() && !holdsBack())
    soonest = regular_->remainingTimeAsDuration();
  return soonest;
}

bool SyncTriggers::holdsBack() const { return holdUntil_ && timing_.now() < *holdUntil_; }

std::chrono::milliseconds SyncTriggers::throttleWait(const Syncer::Failure& failure) const {
  const auto longest = timing_.longestThrottleWait;
  std::chrono::milliseconds asked{0};
  if (const auto retryAfter = failure.retryAfter()) {
    asked = *retryAfter >= std::chrono::ceil<std::chrono::seconds>(longest)
                ? longest
                : std::chrono::duration_cast<std::chrono::milliseconds>(*retryAfter);
  }
  return std::min(std::max(timing_.throttleWait, asked), longest);
}

void SyncTriggers::scheduleRetry(const Syncer::Failure& failure) {
  if (timing_.retryDelays.empty()) {
    return;
  }
  const auto now = timing_.now();
  // A step whose retry the network's return brought forward still lasts its
  // full length; the next step starts where it ends.
  const auto start = std::max(now, networkAfter_.value_or(now));
  const auto delay = timing_.retryDelays[std::min(failures_, timing_.retryDelays.size() - 1)];
  ++failures_;
  stepDue_ = start + delay;
  networkAfter_ = start;
  auto wait = untilThen(*stepDue_, now);
  if (failure.isThrottled()) {
    // The user is told to wait a few minutes, and the service may say how
    // long: no automatic pass asks again before that.
    wait = std::max(wait, throttleWait(failure));
    stepDue_ = now + wait;
    holdUntil_ = stepDue_;
    retry_.start(wait);  // the regular timer holds back meanwhile, so this retry is the one
    return;
  }
  if (regular_ != nullptr && regular_->isActive() && wait >= regular_->remainingTimeAsDuration()) {
    return;  // the regular pass comes first
  }
  retry_.start(wait);
}

}  // namespace vumo

#include "moc_SyncTriggers.cpp"
