#include "SyncTriggers.h"

#include <algorithm>
#include <utility>

namespace vumo {

SyncTriggers::SyncTriggers(Timing timing, std::shared_ptr<Reachability> reachability, const QTimer* regular,
                           QObject* parent)
    : QObject(parent), timing_(std::move(timing)), reachability_(std::move(reachability)), regular_(regular) {
  for (QTimer* timer : {&retry_, &grace_, &wakeWait_}) {
    timer->setSingleShot(true);
  }
  connect(&retry_, &QTimer::timeout, this, &SyncTriggers::due);
  connect(&grace_, &QTimer::timeout, this, [this] {
    wakeWait_.stop();
    Q_EMIT due();
  });
  connect(&wakeWait_, &QTimer::timeout, this, &SyncTriggers::due);
  if (reachability_) {
    connect(reachability_.get(), &Reachability::cameOnline, this, &SyncTriggers::networkCameBack);
  }
}

void SyncTriggers::woke() {
  if (running_) {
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
  if (lastFailedForNetwork_ || wakeWait_.isActive()) {
    grace_.start(timing_.networkGrace);
  }
}

void SyncTriggers::passStarted() {
  running_ = true;
  onlineDuringPass_ = false;
  retry_.stop();
  grace_.stop();
  wakeWait_.stop();
}

void SyncTriggers::passSucceeded() {
  running_ = false;
  failures_ = 0;
  lastFailedForNetwork_ = false;
}

void SyncTriggers::passFailed(const Syncer::Failure& failure) {
  running_ = false;
  lastFailedForNetwork_ = failure.isNetwork();
  if (lastFailedForNetwork_ && onlineDuringPass_) {
    // The network came back while this pass was failing for it: one follow-up.
    grace_.start(timing_.networkGrace);
  }
  if (failure.passes()) {
    scheduleRetry();
  }
}

void SyncTriggers::reset() {
  retry_.stop();
  grace_.stop();
  wakeWait_.stop();
  failures_ = 0;
  lastFailedForNetwork_ = false;
  onlineDuringPass_ = false;
}

std::optional<std::chrono::milliseconds> SyncTriggers::pendingRetry() const {
  if (!retry_.isActive()) {
    return std::nullopt;
  }
  return retry_.intervalAsDuration();
}

void SyncTriggers::scheduleRetry() {
  if (timing_.retryDelays.empty()) {
    return;
  }
  const auto delay = timing_.retryDelays[std::min(failures_, timing_.retryDelays.size() - 1)];
  ++failures_;
  if (regular_ != nullptr && regular_->isActive() && delay >= regular_->remainingTimeAsDuration()) {
    return;  // the regular pass comes first
  }
  retry_.start(delay);
}

}  // namespace vumo

#include "moc_SyncTriggers.cpp"
