#include "AppModel.h"

#include <QPromise>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <chrono>

#include "AppKeys.h"
#include "Clock.h"
#include "FreedMemory.h"
#include "Log.h"
#include "PathText.h"
#include "PlatformTexts.h"
#include "vumo/AppNames.h"
#include "vumo/Config.h"
#include "vumo/Devices.h"
#include "vumo/ScreenTime.h"
#include "vumo/SyncState.h"
#include "vumo/Syncer.h"

namespace vumo {

namespace {

const std::string askedLaunchAtLoginKey{AppKeys::askedLaunchAtLogin};
const std::string serviceURLKey{AppKeys::serviceURL};
const std::string trayIconKey{AppKeys::trayIcon};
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

QString AppModel::syncOkMessage(const Syncer::Result& result) {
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

struct AppModel::State {
  Services services;
  // What the passes keep of the stream's files, so that a pass after the
  // first decodes only the files that changed and those of its days.
  std::shared_ptr<ScreenTime::Summaries> summaries = std::make_shared<ScreenTime::Summaries>();
  std::string baseURL;

  PublishedState published;  // what the views see
  std::unique_ptr<Account> account;
  // A pass outlives a sign-out, so the phase alone cannot tell whether one runs.
  bool passRunning = false;
  // Discovery has a thread of its own: it never waits behind a pass for one,
  // and one at a time, its results arrive in the order they were asked for.
  QThreadPool discovery;
  QFuture<void> firstPhase;
  bool firstPhaseAsked = false;
  QTimer* timer = nullptr;
  SyncTriggers* triggers = nullptr;
  QPromise<void> startup;

  // The sync state's generation: read at start, moved by signOut.
  std::uint64_t generation = 0;
  // The person's settings are written one at a time, in the order asked, off
  // this thread.
  QThreadPool settingsWrites;

  SyncState syncState() const { return SyncState(*services.state); }

  void log(const QString& message) const { Log::write(services.logFile, message, services.clock()); }

  // What the attention is worked out from, beyond the published state.
  bool streamDamaged = false;             // the last pass was held back by a damaged phone file
  bool streamSeen = false;                // this account's stream was read in this run
  std::optional<Timestamp> failingSince;  // the first failed pass since the last good one

  void setFailingSince(std::optional<Timestamp> time) {
    if (failingSince == time) return;
    failingSince = time;
    if (time) {
      services.state->set(failingSinceKey, Date{*time});
    } else {
      services.state->remove(failingSinceKey);
    }
  }

  Attention attentionOf(const ViewState& view) {
    if (view.keyringLocked()) return Attention::keyringLocked;
    if (!view.signedIn) {
      streamSeen = false;
      return account && account->expired() ? Attention::sessionExpired : Attention::none;
    }
    const bool readable = view.phase == Phase::ready || view.phase == Phase::syncing;
    if (readable) streamSeen = true;
    // Only a stream that was there and went: before it ever was, the setup window asks for it.
    if (!readable && view.phase != Phase::signedOut && streamSeen) return Attention::streamLost;
    if (streamDamaged) return Attention::streamDamaged;
    if (failingSince && view.lastRun && *view.lastRun - *failingSince >= attentionAfter)
      return Attention::failingForDays;
    if (!failingSince && view.lastPhoneEvent && view.lastRun &&
        *view.lastRun - *view.lastPhoneEvent >= attentionAfter)
      return Attention::phoneSilent;
    return Attention::none;
  }
};

std::string AppModel::configuredBaseURL(const UserDefaults& settings) {
  if (auto value = settings.get(serviceURLKey)) {
    if (const auto* text = std::get_if<std::string>(&*value);
        text != nullptr && VumoAPI::isAcceptableBaseURL(*text)) {
      return *text;
    }
  }
  return VumoAPI::defaultBaseURL();
}

AppModel::AppModel(Services services, QObject* parent) : QObject(parent), d_(std::make_unique<State>()) {
  Log::ignoreFileSizeSignal();
  d_->services = std::move(services);
  Services& s = d_->services;
  if (!s.clock) {
    s.clock = Clock::now;
  }
  if (!s.calendar) {
    s.calendar = [] { return Calendar::current(); };
  }
  const bool givenURL = !s.baseURL.empty() && VumoAPI::isAcceptableBaseURL(s.baseURL);
  d_->baseURL = givenURL ? s.baseURL : configuredBaseURL(*s.settings);
  d_->startup.start();
  d_->settingsWrites.setMaxThreadCount(1);
  d_->published.attention = [this](const ViewState& view) { return d_->attentionOf(view); };
  connect(&d_->published, &PublishedState::changed, this, &AppModel::stateChanged);

  Account::Services account{s.tokenStore,      s.workspace,
                            s.state,           d_->baseURL,
                            s.transport,       [this](const QString& message) { d_->log(message); },
                            s.keyringPatience, s.browserSignInExpiry};
  d_->account = std::make_unique<Account>(std::move(account), d_->published);
  d_->account->setPasses(
      {[this] { return refreshPhase(); }, [this] { return syncIfReady(); }, [this] { forgetPasses(); }});
  change([&](ViewState& view) { view.launchAtLogin = s.loginItem->enabled(); });

  readStored();
  d_->discovery.setMaxThreadCount(1);
  d_->timer = new QTimer(this);
  d_->timer->setInterval(s.syncInterval);
  d_->triggers = new SyncTriggers(s.triggerTiming, s.reachability, d_->timer, this);
  connect(d_->timer, &QTimer::timeout, this, [this] {
    if (!d_->triggers->holdsBack()) {
      QTimer::singleShot(0, this, [this] { syncIfReady(); });
    }
  });
  d_->timer->start();

  connect(d_->triggers, &SyncTriggers::due, this,
          [this] { QTimer::singleShot(0, this, [this] { syncIfReady(); }); });
  if (s.wake) {
    connect(s.wake.get(), &Wake::woke, d_->triggers, &SyncTriggers::woke);
  }

  // The first phase waits for the stored token, or for the store's patience:
  // a store that does not answer holds back no window, which then says so.
  auto first = std::make_shared<QPromise<void>>();
  first->start();
  d_->firstPhase = first->future();
  const auto publishFirst = [this, first] {
    if (std::exchange(d_->firstPhaseAsked, true)) return;
    refreshPhase().then(this, [first] { first->finish(); });
  };
  d_->account->start().then(this, [this, publishFirst] {
    publishFirst();
    loadAccount().then(this, [this] { syncIfReady().then(this, [this] { d_->startup.finish(); }); });
  });
  QTimer::singleShot(s.keyringPatience, this, publishFirst);
}

void AppModel::readStored() {
  UserDefaults& state = *d_->services.state;
  const SyncState sync = d_->syncState();
  d_->generation = sync.generation();
  if (const auto since = state.get(failingSinceKey))
    if (const auto* date = std::get_if<Date>(&*since)) d_->failingSince = date->time;
  const auto choice = d_->services.settings->get(trayIconKey);
  const auto* text = choice ? std::get_if<std::string>(&*choice) : nullptr;
  change([&](ViewState& view) {
    view.lastRun = sync.lastRun();
    view.trayIcon = text && *text == "light"  ? TrayIcon::light
                    : text && *text == "dark" ? TrayIcon::dark
                                              : TrayIcon::automatic;
  });
  // Launch at login is offered once, at the first start.
  if (state.get(askedLaunchAtLoginKey) != UserDefaults::Value(true)) {
    d_->services.state->set(askedLaunchAtLoginKey, true);
    setLaunchAtLogin(true);
  }
}

AppModel::~AppModel() = default;

QFuture<void> AppModel::startup() const { return d_->startup.future(); }

QFuture<void> AppModel::firstPhase() const { return d_->firstPhase; }

// --- Published state ---

const ViewState& AppModel::state() const { return d_->published.get(); }

template <typename Edit>
void AppModel::change(Edit&& edit) {
  d_->published.change(std::forward<Edit>(edit));
}

QString AppModel::baseURL() const { return QString::fromStdString(d_->baseURL); }

std::optional<QString> AppModel::dashboardURL() const { return d_->account->dashboardURL(); }

QUrl AppModel::webSignInURL() const { return d_->account->webSignInURL(); }

void AppModel::setTrayIcon(TrayIcon choice) {
  const std::string text = choice == TrayIcon::light  ? "light"
                           : choice == TrayIcon::dark ? "dark"
                                                      : "automatic";
  d_->settingsWrites.start([settings = d_->services.settings, text] { settings->set(trayIconKey, text); });
  change([&](ViewState& view) { view.trayIcon = choice; });
}

void AppModel::setLastError(std::optional<QString> text) {
  change([&](ViewState& view) { view.lastError = text; });
}

// --- Phase and sync loop ---

QFuture<void> AppModel::refreshPhase() {
  if (!d_->account->token()) {
    change([](ViewState& view) { view.phase = Phase::signedOut; });
    return QtFuture::makeReadyFuture();
  }
  auto discovery =
      QtConcurrent::run(&d_->discovery, [home = d_->services.home]() -> std::optional<Devices::Failure> {
        auto devices = Devices::remote(home);
        // Devices are there; which one is the phone the pass cannot tell, and says so.
        if (!devices && devices.error() != Devices::Failure::peersUnreadable) {
          return devices.error();
        }
        return std::nullopt;
      });
  return discovery.then(this, [this](std::optional<Devices::Failure> failure) {
    // A sign-out meanwhile has already said signedOut.
    if (!d_->account->token()) {
      change([](ViewState& view) { view.phase = Phase::signedOut; });
    } else if (failure) {
      change([&](ViewState& view) {
        view.phase = *failure == Devices::Failure::noPermission ? Phase::needsPermission : Phase::noPhone;
      });
    } else if (state().phase != Phase::syncing) {
      change([](ViewState& view) { view.phase = Phase::ready; });
    }
  });
}

QFuture<void> AppModel::syncIfReady() {
  QFuture<void> firstRead = d_->account->firstRead();
  if (!firstRead.isFinished()) return firstRead.then(this, [this] { return syncIfReady(); }).unwrap();
  return refreshPhase()
      .then(this,
            [this] {
              if (state().phase != Phase::ready) {
                return QtFuture::makeReadyFuture();
              }
              return syncNow();
            })
      .unwrap();
}

QFuture<void> AppModel::syncNow() {
  QFuture<void> firstRead = d_->account->firstRead();
  if (!firstRead.isFinished()) return firstRead.then(this, [this] { return syncNow(); }).unwrap();
  return refreshPhase().then(this, [this] { return startPass(); }).unwrap();
}

QFuture<void> AppModel::startPass() {
  // A sign-in's token goes out once the store kept it or refused it, so the
  // pass sees the same tokenKept the views show.
  QFuture<void> saved = d_->account->saved();
  if (!saved.isFinished()) return saved.then(this, [this] { return startPass(); }).unwrap();
  // A pass of an account the user has left may still be running; it is
  // followed by a pass for the new account when it ends.
  if (state().phase != Phase::ready || d_->passRunning) {
    return QtFuture::makeReadyFuture();
  }
  change([](ViewState& view) { view.phase = Phase::syncing; });
  d_->passRunning = true;
  d_->triggers->passStarted();

  // The pass works on its own copies; the store is shared, and it records days
  // only for the account (the sync state generation) it was started for.
  std::optional<QString> passToken = d_->account->token();
  VumoAPI api = d_->account->client(passToken);
  std::shared_ptr<UserDefaults> state = d_->services.state;
  const std::uint64_t generation = d_->generation;
  auto calendar = d_->services.calendar;
  auto namesFile = d_->services.appNamesFile;
  auto home = d_->services.home;
  Timestamp now = d_->services.clock();

  auto summaries = d_->summaries;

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

QFuture<Expected<Syncer::Preview, Syncer::Failure>> AppModel::preview() const {
  // Only reads the store, so it needs no pass generation.
  VumoAPI api = d_->account->client(d_->account->token());
  auto state = d_->services.state;
  auto calendar = d_->services.calendar;
  auto namesFile = d_->services.appNamesFile;
  auto home = d_->services.home;
  auto summaries = d_->summaries;
  Timestamp now = d_->services.clock();
  return QtConcurrent::run([api, state, calendar, namesFile, home, summaries, now]() {
    return passSyncer(api, calendar, namesFile, home, *state, summaries).preview(now);
  });
}

void AppModel::finishPass(const Expected<Syncer::Result, Syncer::Failure>& outcome,
                          const std::optional<QString>& passToken, std::optional<int> unsent) {
  d_->passRunning = false;
  d_->streamDamaged = !outcome && outcome.error().kind == Syncer::Failure::Case::streamDamaged;
  if (outcome) {
    const Syncer::Result& result = *outcome;
    QStringList waiting;
    for (const std::string& day : result.waiting) {
      waiting.append(QString::fromStdString(day));
    }
    d_->setFailingSince(std::nullopt);
    d_->account->tokenWorked();
    change([&](ViewState& view) {
      view.lastResult = QString::fromStdString(result.message);
      view.lastError.reset();
      view.lastPhoneEvent = result.lastEvent;
      view.waitingDays = waiting;
      view.nextAttempt.reset();
      view.unsentDays.reset();
    });
    d_->log(syncOkMessage(result));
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
        Account& account = *d_->account;
        const bool refused = failure.isExpiredSession() && passToken && account.token() == passToken;
        std::optional<TokenSource> untried;
        if (refused) untried = account.takeUntried();
        QString text = untried ? Account::refusedTokenText(*untried) : PlatformTexts::failureText(failure);
        if (!d_->failingSince) d_->setFailingSince(d_->services.clock());
        setLastError(text);
        d_->log(QStringLiteral("sync erro: ") + text);
        if (untried) {
          account.newTokenRefused(*untried);
        } else if (refused) {
          account.sessionExpired();
        }
      }
    }
  }
  Timestamp now = d_->services.clock();
  change([&](ViewState& view) { view.lastRun = now; });
  d_->syncState().setLastRun(now);
  if (state().phase == Phase::syncing) {
    change([](ViewState& view) { view.phase = Phase::ready; });
  }
  if (outcome) {
    d_->triggers->passSucceeded();
  } else {
    d_->triggers->passFailed(outcome.error());
    // A failure the user is shown says when the agent tries again; one that
    // moved the phase (no permission, no phone) is the phase's to say.
    const bool shown = d_->account->token() && state().lastError && state().phase == Phase::ready;
    const auto next = d_->triggers->untilNextPass();
    change([&](ViewState& view) {
      view.nextAttempt = shown && next ? std::optional(now + Timestamp(next->count()) / 1000) : std::nullopt;
      view.unsentDays = shown ? unsent : std::nullopt;
    });
  }
  if (d_->account->token() && d_->account->token() != passToken) {
    QTimer::singleShot(0, this, [this] { syncIfReady(); });
  }
}

void AppModel::forgetPasses() {
  {
    auto guard = d_->services.state->lock();
    d_->syncState().reset();
    d_->generation = d_->syncState().generation();
  }
  d_->setFailingSince(std::nullopt);
  change([](ViewState& view) {
    view.lastResult.reset();
    view.lastRun.reset();
    view.nextAttempt.reset();
    view.unsentDays.reset();
  });
  d_->triggers->reset();
}

// --- Login item ---

void AppModel::setLaunchAtLogin(bool enabled) {
  LoginItem& item = *d_->services.loginItem;
  auto changed = enabled ? item.registerItem() : item.unregisterItem();
  if (!changed) {
    d_->log(QStringLiteral("login item: ") + changed.error());
  }
  change([&](ViewState& view) { view.launchAtLogin = item.enabled(); });
}

// The account's operations are the account's; the model hands them on.

QFuture<void> AppModel::loadAccount() { return d_->account->loadAccount(); }

QFuture<void> AppModel::signedIn(const QString& token, TokenSource source) {
  return d_->account->signedIn(token, source);
}

QFuture<std::optional<VumoAPI::Error>> AppModel::signIn(const QString& email, const QString& password) {
  return d_->account->signIn(email, password);
}

void AppModel::signOut() { d_->account->signOut(); }

void AppModel::startBrowserSignIn() { d_->account->startBrowserSignIn(); }

void AppModel::cancelBrowserSignIn() { d_->account->cancelBrowserSignIn(); }

bool AppModel::openCallback(const QUrl& callback) { return d_->account->openCallback(callback); }

QFuture<void> AppModel::usePendingAccount() { return d_->account->usePendingAccount(); }

void AppModel::forgetPendingAccount() { d_->account->forgetPendingAccount(); }

QFuture<void> AppModel::unlockKeyring() { return d_->account->unlockKeyring(); }

QFuture<void> AppModel::retryKeyring() { return d_->account->retryKeyring(); }

Account& AppModel::account() { return *d_->account; }

bool AppModel::openLog() {
  const auto& file = d_->services.logFile;
  std::error_code error;
  if (!std::filesystem::is_regular_file(file, error)) return false;
  return d_->services.workspace->openURL(QUrl::fromLocalFile(logPath()));
}

QString AppModel::logPath() const { return PathText::toQString(d_->services.logFile); }

void AppModel::openFullDiskAccessSettings() {
  // Linux has no settings pane for this: show the nearest folder of the
  // stream, where the user can see who may read it.
  auto folder = nearestExistingFolder(ScreenTime::remoteStream(d_->services.home));
  d_->services.workspace->openURL(QUrl::fromLocalFile(PathText::toQString(folder)));
}

}  // namespace vumo
