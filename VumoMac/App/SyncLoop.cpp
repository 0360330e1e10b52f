#include "SyncLoop.h"

#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include "Account.h"
#include "AppKeys.h"
#include "FreedMemory.h"
#include "PlatformTexts.h"
#include "vumo/AppNames.h"
#include "vumo/Devices.h"

namespace vumo {

namespace {

const std::string failingSinceKey{AppKeys::failingSince};

// ["a", "b"], or [] when empty.
QString listText(const std::vector<std::string>& items) {
  QString text = QStringLiteral("[");
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) {
      text += QStringLiteral(", ");
    }
    text += u'"' + QString::fromStdString(items[i]) + u'"';
  }
  return text + u']';
}

}  // namespace

QString SyncLoop::syncOkMessage(const Syncer::Result& result) {
  std::vector<std::string> sent;
  for (const DayReport& report : result.sent) {
    sent.push_back(report.date);
  }
  QString device = result.device ? QString::fromStdString(result.device->id) : QStringLiteral("-");
  QString line = QStringLiteral("sync ok: ") + QString::fromStdString(result.message) +
                 QStringLiteral(" enviados=") + listText(sent) + QStringLiteral(" aguardando=") +
                 listText(result.waiting) + QStringLiteral(" aparelho=") + device;
  // A device whose folder could not be read, passed over for the phone.
  if (!result.setAside.empty()) {
    std::vector<std::string> setAside;
    for (const Syncer::SetAside& other : result.setAside) {
      setAside.push_back(other.id +
                         (other.why == Syncer::SetAside::Why::changing ? ": em atualização" : ": ilegível"));
    }
    line += QStringLiteral(" ignorados=") + listText(setAside);
  }
  // Damaged files whose hold is over: the days went with what they gave.
  if (!result.damaged.empty()) {
    std::vector<std::string> damaged;
    for (const std::filesystem::path& file : result.damaged) {
      damaged.push_back(file.string());
    }
    line += QStringLiteral(" danificados=") + listText(damaged);
  }
  return line;
}

namespace {

// The engine of one pass (or of its preview); built on the pass's thread,
// where the calendar is read.
Syncer passSyncer(const VumoAPI& api, const std::function<Calendar()>& calendar,
                  const std::filesystem::path& namesFile, const std::filesystem::path& home,
                  UserDefaults& state, std::shared_ptr<ScreenTime::Summaries> summaries,
                  std::optional<std::uint64_t> generation = std::nullopt) {
  Syncer syncer(api, calendar(), AppNames::load(namesFile), SyncState(state));
  syncer.home = home;
  syncer.generation = generation;
  syncer.summaries = std::move(summaries);
  return syncer;
}

// A pass's outcome, and after a failure the days still to send.
struct PassOutcome {
  Expected<Syncer::Result, Syncer::Failure> outcome;
  std::optional<int> unsentDays;
};

// The finished days the failed pass left unsent, counted from the sync state
// as the pass left it; none when the failure was in reading the phone.
std::optional<int> unsentDays(const Syncer& syncer, const Syncer::Failure& failure, Timestamp now) {
  using Case = Syncer::Failure::Case;
  if (failure.kind != Case::upload && failure.kind != Case::notSaved) return std::nullopt;
  const auto phone = syncer.readPhone(now);
  if (!phone) return std::nullopt;
  return int(syncer.pendingDays(*phone, now).send.size());
}

}  // namespace

SyncLoop::SyncLoop(Services services, Account& account, PublishedState& published, QObject* parent)
    : QObject(parent), services_(std::move(services)), account_(account), published_(published) {
  const SyncState sync = syncState();
  generation_ = sync.generation();
  if (const auto since = services_.state->get(failingSinceKey))
    if (const auto* date = std::get_if<Date>(&*since)) failingSince_ = date->time;
  change([&](ViewState& view) { view.lastRun = sync.lastRun(); });

  discovery_.setMaxThreadCount(1);
  timer_ = new QTimer(this);
  timer_->setInterval(services_.syncInterval);
  triggers_ = new SyncTriggers(services_.triggerTiming, services_.reachability, timer_, this);
  connect(timer_, &QTimer::timeout, this, [this] {
    if (!triggers_->holdsBack()) {
      QTimer::singleShot(0, this, [this] { syncIfReady(); });
    }
  });
  timer_->start();

  connect(triggers_, &SyncTriggers::due, this,
          [this] { QTimer::singleShot(0, this, [this] { syncIfReady(); }); });
  if (services_.wake) {
    connect(services_.wake.get(), &Wake::woke, triggers_, &SyncTriggers::woke);
  }
}

SyncLoop::~SyncLoop() = default;

void SyncLoop::setFailingSince(std::optional<Timestamp> time) {
  if (failingSince_ == time) return;
  failingSince_ = time;
  if (time) {
    services_.state->set(failingSinceKey, Date{*time});
  } else {
    services_.state->remove(failingSinceKey);
  }
}

SyncLoop::Attention SyncLoop::attentionOf(const ViewState& view) {
  if (view.keyringLocked()) return Attention::keyringLocked;
  if (!view.signedIn) {
    streamSeen_ = false;
    return account_.expired() ? Attention::sessionExpired : Attention::none;
  }
  const bool readable = view.phase == Phase::ready || view.phase == Phase::syncing;
  if (readable) streamSeen_ = true;
  // Only a stream that was there and went: before it ever was, the setup window asks for it.
  if (!readable && view.phase != Phase::signedOut && streamSeen_) return Attention::streamLost;
  if (streamDamaged_) return Attention::streamDamaged;
  if (failingSince_ && view.lastRun && *view.lastRun - *failingSince_ >= attentionAfter)
    return Attention::failingForDays;
  if (!failingSince_ && view.lastPhoneEvent && view.lastRun &&
      *view.lastRun - *view.lastPhoneEvent >= attentionAfter)
    return Attention::phoneSilent;
  return Attention::none;
}

QFuture<void> SyncLoop::refreshPhase() {
  if (!account_.token()) {
    change([](ViewState& view) { view.phase = Phase::signedOut; });
    return QtFuture::makeReadyFuture();
  }
  auto discovery =
      QtConcurrent::run(&discovery_, [home = services_.home]() -> std::optional<Devices::Failure> {
        auto devices = Devices::remote(home);
        // Devices are there; which one is the phone the pass cannot tell, and says so.
        if (!devices && devices.error() != Devices::Failure::peersUnreadable) {
          return devices.error();
        }
        return std::nullopt;
      });
  return discovery.then(this, [this](std::optional<Devices::Failure> failure) {
    // A sign-out meanwhile has already said signedOut.
    if (!account_.token()) {
      change([](ViewState& view) { view.phase = Phase::signedOut; });
    } else if (failure) {
      change([&](ViewState& view) {
        view.phase = *failure == Devices::Failure::noPermission ? Phase::needsPermission : Phase::noPhone;
      });
    } else if (current().phase != Phase::syncing) {
      change([](ViewState& view) { view.phase = Phase::ready; });
    }
  });
}

QFuture<void> SyncLoop::syncIfReady() {
  QFuture<void> firstRead = account_.firstRead();
  if (!firstRead.isFinished()) return firstRead.then(this, [this] { return syncIfReady(); }).unwrap();
  return refreshPhase()
      .then(this,
            [this] {
              if (current().phase != Phase::ready) {
                return QtFuture::makeReadyFuture();
              }
              return syncNow();
            })
      .unwrap();
}

QFuture<void> SyncLoop::syncNow() {
  QFuture<void> firstRead = account_.firstRead();
  if (!firstRead.isFinished()) return firstRead.then(this, [this] { return syncNow(); }).unwrap();
  return refreshPhase().then(this, [this] { return startPass(); }).unwrap();
}

QFuture<void> SyncLoop::startPass() {
  // A sign-in's token goes out once the store kept it or refused it, so the
  // pass sees the same tokenKept the views show.
  QFuture<void> saved = account_.saved();
  if (!saved.isFinished()) return saved.then(this, [this] { return startPass(); }).unwrap();
  // A pass of an account the user has left may still be running; it is
  // followed by a pass for the new account when it ends.
  if (current().phase != Phase::ready || passRunning_) {
    return QtFuture::makeReadyFuture();
  }
  change([](ViewState& view) { view.phase = Phase::syncing; });
  passRunning_ = true;
  triggers_->passStarted();

  // The pass works on its own copies; the store is shared, and it records days
  // only for the account (the sync state generation) it was started for.
  std::optional<QString> passToken = account_.token();
  VumoAPI api = account_.client(passToken);
  std::shared_ptr<UserDefaults> state = services_.state;
  const std::uint64_t generation = generation_;
  auto calendar = services_.calendar;
  auto namesFile = services_.appNamesFile;
  auto home = services_.home;
  Timestamp now = services_.clock();

  auto summaries = summaries_;

  auto pass = QtConcurrent::run([api, state, generation, calendar, namesFile, home, summaries, now]() {
    Syncer syncer = passSyncer(api, calendar, namesFile, home, *state, summaries, generation);
    PassOutcome done{syncer.run(now), std::nullopt};
    if (!done.outcome) done.unsentDays = unsentDays(syncer, done.outcome.error(), now);
    // The model names the days sent and nothing more: what they held, large
    // on a heavy phone, goes with the pass.
    if (done.outcome) {
      for (DayReport& report : done.outcome->sent) report = DayReport{report.date, {}, {}};
    }
    return done;
  });
  return pass.then(this, [this, passToken](const PassOutcome& pass) {
    finishPass(pass.outcome, passToken, pass.unsentDays);
    FreedMemory::giveBack();
  });
}

QFuture<Expected<Syncer::Preview, Syncer::Failure>> SyncLoop::preview() const {
  // Only reads the store, so it needs no pass generation.
  VumoAPI api = account_.client(account_.token());
  auto state = services_.state;
  auto calendar = services_.calendar;
  auto namesFile = services_.appNamesFile;
  auto home = services_.home;
  auto summaries = summaries_;
  Timestamp now = services_.clock();
  return QtConcurrent::run([api, state, calendar, namesFile, home, summaries, now]() {
    return passSyncer(api, calendar, namesFile, home, *state, summaries).preview(now);
  });
}

void SyncLoop::finishPass(const Expected<Syncer::Result, Syncer::Failure>& outcome,
                          const std::optional<QString>& passToken, std::optional<int> unsent) {
  passRunning_ = false;
  streamDamaged_ = !outcome && outcome.error().kind == Syncer::Failure::Case::streamDamaged;
  if (outcome) {
    const Syncer::Result& result = *outcome;
    QStringList waiting;
    for (const std::string& day : result.waiting) {
      waiting.append(QString::fromStdString(day));
    }
    setFailingSince(std::nullopt);
    account_.tokenWorked();
    change([&](ViewState& view) {
      view.lastResult = QString::fromStdString(result.message);
      view.lastError.reset();
      view.lastPhoneEvent = result.lastEvent;
      view.waitingDays = waiting;
      view.nextAttempt.reset();
      view.unsentDays.reset();
    });
    services_.log(syncOkMessage(result));
  } else {
    const Syncer::Failure& failure = outcome.error();
    switch (failure.kind) {
      case Syncer::Failure::Case::noPermission:
        change([](ViewState& view) { view.phase = Phase::needsPermission; });
        break;
      case Syncer::Failure::Case::noStream:
      case Syncer::Failure::Case::noPhone:
        change([](ViewState& view) { view.phase = Phase::noPhone; });
        break;
      default: {
        // Only the account whose token was refused is signed out, not one the
        // user signed in to while the pass ran.
        Account& account = account_;
        const bool refused = failure.isExpiredSession() && passToken && account.token() == passToken;
        std::optional<ViewState::TokenSource> untried;
        if (refused) untried = account.takeUntried();
        QString text = untried ? Account::refusedTokenText(*untried) : PlatformTexts::failureText(failure);
        if (!failingSince_) setFailingSince(services_.clock());
        change([&](ViewState& view) { view.lastError = text; });
        services_.log(QStringLiteral("sync erro: ") + text);
        if (untried) {
          account.newTokenRefused(*untried);
        } else if (refused) {
          account.sessionExpired();
        }
      }
    }
  }
  Timestamp now = services_.clock();
  change([&](ViewState& view) { view.lastRun = now; });
  syncState().setLastRun(now);
  if (current().phase == Phase::syncing) {
    change([](ViewState& view) { view.phase = Phase::ready; });
  }
  if (outcome) {
    triggers_->passSucceeded();
  } else {
    triggers_->passFailed(outcome.error());
    // A failure the user is shown says when the agent tries again; one that
    // moved the phase (no permission, no phone) is the phase's to say.
    const bool shown = account_.token() && current().lastError && current().phase == Phase::ready;
    const auto next = triggers_->untilNextPass();
    change([&](ViewState& view) {
      view.nextAttempt = shown && next ? std::optional(now + Timestamp(next->count()) / 1000) : std::nullopt;
      view.unsentDays = shown ? unsent : std::nullopt;
    });
  }
  if (account_.token() && account_.token() != passToken) {
    QTimer::singleShot(0, this, [this] { syncIfReady(); });
  }
}

void SyncLoop::forget() {
  {
    auto guard = services_.state->lock();
    syncState().reset();
    generation_ = syncState().generation();
  }
  setFailingSince(std::nullopt);
  change([](ViewState& view) {
    view.lastResult.reset();
    view.lastRun.reset();
    view.nextAttempt.reset();
    view.unsentDays.reset();
  });
  triggers_->reset();
}

}  // namespace vumo

#include "moc_SyncLoop.cpp"
