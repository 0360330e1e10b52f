#pragma once

#include <QFuture>
#include <QObject>
#include <QString>
#include <QThreadPool>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "PublishedState.h"
#include "Reachability.h"
#include "SyncTriggers.h"
#include "ViewState.h"
#include "Wake.h"
#include "vumo/Calendar.h"
#include "vumo/Common.h"
#include "vumo/ScreenTime.h"
#include "vumo/SyncState.h"
#include "vumo/Syncer.h"
#include "vumo/UserDefaults.h"

class QTimer;

namespace vumo {

class Account;

// The sync loop: the phase, the passes and what starts them (the timer, the
// wake, the network's return, the retries), and the attention. It publishes
// its part of the ViewState (the phase, the last result, run and phone data,
// the waiting days, the next attempt) and a failed pass's text in lastError.
// It reads the account's token, and tells the account when the service
// refused it.
class SyncLoop : public QObject {
  Q_OBJECT

 public:
  using Phase = ViewState::Phase;
  using Attention = ViewState::Attention;
  // How long failing passes or a silent phone last before the user is told.
  static constexpr Timestamp attentionAfter = 3 * 24 * 3600.0;

  struct Services {
    std::shared_ptr<UserDefaults> state;         // the sync state and the failing-since
    std::shared_ptr<Wake> wake;                  // may be null: no wake trigger
    std::shared_ptr<Reachability> reachability;  // may be null: no network trigger
    std::function<Timestamp()> clock;
    std::function<Calendar()> calendar;  // called on the pass's thread
    std::filesystem::path home;          // where the phone's stream is mirrored
    std::filesystem::path appNamesFile;
    std::function<void(const QString&)> log;  // one line of the agent's log
    std::chrono::milliseconds syncInterval{std::chrono::hours(2)};
    SyncTriggers::Timing triggerTiming;
  };

  // The stored values (the last run, the generation, the failing-since) are
  // read as it is built.
  SyncLoop(Services services, Account& account, PublishedState& published, QObject* parent = nullptr);
  ~SyncLoop() override;

  // The log line of a successful pass.
  static QString syncOkMessage(const Syncer::Result& result);

  // Discovery lists the stream and copies the sync database, which can be
  // large: it runs on a thread of its own, and the phase is published on
  // this thread when the future is done. Without a token the phase is set at once.
  QFuture<void> refreshPhase();
  // Asked before the account's store has given the kept token, they wait for it.
  QFuture<void> syncIfReady();
  QFuture<void> syncNow();
  // What the next pass would send, built off the main thread from the pass's own inputs.
  QFuture<Expected<Syncer::Preview, Syncer::Failure>> preview() const;

  // A sign-out's share: the sync state (its generation moves on), the
  // results and the retry schedule are forgotten.
  void forget();

  // What the person must act on, worked out from the whole state.
  Attention attentionOf(const ViewState& view);

 private:
  template <typename Edit>
  void change(Edit&& edit) {
    published_.change(std::forward<Edit>(edit));
  }
  const ViewState& current() const { return published_.get(); }
  SyncState syncState() const { return SyncState(*services_.state); }
  void setFailingSince(std::optional<Timestamp> time);
  QFuture<void> startPass();
  void finishPass(const Expected<Syncer::Result, Syncer::Failure>& outcome,
                  const std::optional<QString>& passToken, std::optional<int> unsent);

  Services services_;
  Account& account_;
  PublishedState& published_;
  // What the passes keep of the stream's files, so that a pass after the
  // first decodes only the files that changed and those of its days.
  std::shared_ptr<ScreenTime::Summaries> summaries_ = std::make_shared<ScreenTime::Summaries>();

  // A pass outlives a sign-out, so the phase alone cannot tell whether one runs.
  bool passRunning_ = false;
  // Discovery has a thread of its own: it never waits behind a pass for one,
  // and one at a time, its results arrive in the order they were asked for.
  QThreadPool discovery_;
  QTimer* timer_ = nullptr;
  SyncTriggers* triggers_ = nullptr;
  // The sync state's generation: read at start, moved by a sign-out.
  std::uint64_t generation_ = 0;

  // What the attention is worked out from, beyond the published state.
  bool streamDamaged_ = false;             // the last pass was held back by a damaged phone file
  bool streamSeen_ = false;                // this account's stream was read in this run
  std::optional<Timestamp> failingSince_;  // the first failed pass since the last good one
};

}  // namespace vumo
