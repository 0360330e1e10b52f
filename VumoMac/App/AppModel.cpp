#include "AppModel.h"

#include <QPromise>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <chrono>

#include "AccountText.h"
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
const std::string sessionExpiredKey{AppKeys::sessionExpired};

std::optional<QString> toQString(const std::optional<std::string>& text) {
  if (!text) {
    return std::nullopt;
  }
  return QString::fromStdString(*text);
}

// The account's name as the views show it: its name, else its e-mail, as inert text.
std::optional<QString> shownName(const VumoAPI::User& user) {
  if (auto name = AccountText::name(user.name)) return name;
  return AccountText::email(user.email);
}

QString expiredSessionText() {
  return QString::fromStdString(VumoAPI::APIError::unauthorized().errorDescription());
}

const QString accountRefusedText = QStringLiteral(
    "O Vumo não reconheceu a conta devolvida pelo navegador; nada foi guardado. Entre de novo.");
QString refusedTokenText(ViewState::TokenSource source) {
  switch (source) {
    case ViewState::TokenSource::pasted:
      return QStringLiteral("O Vumo não aceitou este token. Copie-o de novo da página Tempo de tela.");
    case ViewState::TokenSource::browser:
      return accountRefusedText;
    case ViewState::TokenSource::email:
      break;
  }
  return QStringLiteral("O Vumo não aceitou a entrada com e-mail e senha. Entre de novo.");
}
const QString accountUncheckedText =
    QStringLiteral("Não foi possível verificar a conta devolvida pelo navegador. ");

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
                  UserDefaults& state, std::optional<std::uint64_t> generation = std::nullopt) {
  Syncer syncer(api, calendar(), AppNames::load(namesFile), SyncState(state));
  syncer.home = home;
  syncer.generation = generation;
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
  return int(syncer.pendingDays(phone->events, phone->device.id, now).send.size());
}

}  // namespace

struct AppModel::State {
  Services services;
  std::string baseURL;

  ViewState view;  // what the views see
  // The account's bearer token; the views learn only that there is one.
  std::optional<QString> token;
  // The browser sign-in's token while the person is asked; never published.
  std::optional<QString> heldToken;
  // Counts held tokens, so the summary of a forgotten one is dropped.
  quint64 held = 0;
  // Counts browser sign-ins, so an opener's late "no browser" ends only its own.
  quint64 browserAttempts = 0;
  QTimer* browserExpiry = nullptr;
  // The last browser sign-in's callback came, until the next one starts: a
  // second callback to it means at least one is not the person's.
  bool callbackTaken = false;

  // A pass outlives a sign-out, so the phase alone cannot tell whether one runs.
  bool passRunning = false;
  // Discovery has a thread of its own: it never waits behind a pass for one,
  // and one at a time, its results arrive in the order they were asked for.
  QThreadPool discovery;
  QFuture<void> firstPhase;
  QTimer* timer = nullptr;
  SyncTriggers* triggers = nullptr;
  QPromise<void> startup;

  // The sync state's generation: read at start, moved by signOut.
  std::uint64_t generation = 0;
  // The person's settings are written one at a time, in the order asked, off
  // this thread.
  QThreadPool settingsWrites;

  SyncState syncState() const { return SyncState(*services.state); }

  VumoAPI client(const std::optional<QString>& withToken) const {
    std::optional<std::string> bearer;
    if (withToken) {
      bearer = withToken->toStdString();
    }
    VumoAPI api(baseURL, std::move(bearer), std::string(userAgent));
    api.transport = services.transport;
    return api;
  }

  void log(const QString& message) const { Log::write(services.logFile, message, services.clock()); }

  // The secret store answers when it does (a prompt left open, a store that
  // owns its bus name and never answers), so its calls run on a thread of
  // their own, one at a time and in the order asked: a sign-in followed by a
  // sign-out ends with the sign-out, whatever the store took for the first.
  QThreadPool keyring;
  // Moved on by every sign-in and sign-out: a token read that was asked for
  // before then belongs to an account the person has since left or replaced.
  quint64 account = 0;
  struct KeyringWait {
    quint64 id;
    KeyringCall call;
    std::chrono::steady_clock::time_point asked;
    std::stop_source stop;  // given up: its answer, when it comes, is not applied
  };
  std::vector<KeyringWait> keyringWaits;  // in the order asked
  quint64 keyringCalls = 0;
  // The token read at start was applied; later reads that find one follow it up themselves.
  bool firstReadApplied = false;
  // A send asked for before then waits for it: until the store answers, the model cannot tell
  // whether anyone is signed in.
  std::vector<std::shared_ptr<QPromise<void>>> waitingForFirstRead;

  QFuture<void> firstReadWaiter() {
    auto waiter = std::make_shared<QPromise<void>>();
    waiter->start();
    waitingForFirstRead.push_back(waiter);
    return waiter->future();
  }
  bool firstPhaseAsked = false;
  // A pass starts only once its token's save is decided.
  int savesPending = 0;
  std::vector<std::shared_ptr<QPromise<void>>> waitingForSave;

  QFuture<void> saveWaiter() {
    if (savesPending == 0) return QtFuture::makeReadyFuture();
    auto waiter = std::make_shared<QPromise<void>>();
    waiter->start();
    waitingForSave.push_back(waiter);
    return waiter->future();
  }

  bool keyringWaitedTooLong() const {
    const auto now = std::chrono::steady_clock::now();
    return std::any_of(keyringWaits.begin(), keyringWaits.end(),
                       [&](const KeyringWait& wait) { return now - wait.asked >= services.keyringPatience; });
  }

  // What the attention is worked out from, beyond the published state.
  bool sessionExpired = false;  // signed out because the service refused the token
  // Where the token adopted last came from, until something worked with it.
  std::optional<TokenSource> untried;
  bool streamDamaged = false;             // the last pass was held back by a damaged phone file
  bool streamSeen = false;                // this account's stream was read in this run
  std::optional<Timestamp> failingSince;  // the first failed pass since the last good one

  // Kept until the next sign-in, so a restart still says why the person is signed out.
  void setSessionExpired(bool expired) {
    if (sessionExpired == expired) return;
    sessionExpired = expired;
    if (expired) {
      services.state->set(sessionExpiredKey, true);
    } else {
      services.state->remove(sessionExpiredKey);
    }
  }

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
      return sessionExpired ? Attention::sessionExpired : Attention::none;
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

  d_->keyring.setMaxThreadCount(1);
  connect(s.tokenStore.get(), &TokenStore::changed, this, &AppModel::storeChanged);
  d_->view.launchAtLogin = s.loginItem->enabled();

  readStored();
  d_->discovery.setMaxThreadCount(1);
  // The first phase waits for the stored token, or for the store's patience:
  // a store that does not answer holds back no window, which then says so.
  auto first = std::make_shared<QPromise<void>>();
  first->start();
  d_->firstPhase = first->future();
  const auto publishFirst = [this, first] {
    if (std::exchange(d_->firstPhaseAsked, true)) return;
    refreshPhase().then(this, [first] { first->finish(); });
  };
  readStoredToken().then(this, [this, publishFirst] {
    publishFirst();
    loadAccount().then(this, [this] { syncIfReady().then(this, [this] { d_->startup.finish(); }); });
  });
  QTimer::singleShot(s.keyringPatience, this, publishFirst);

  d_->browserExpiry = new QTimer(this);
  d_->browserExpiry->setObjectName(QStringLiteral("browserSignInExpiry"));
  d_->browserExpiry->setSingleShot(true);
  d_->browserExpiry->setInterval(s.browserSignInExpiry);
  connect(d_->browserExpiry, &QTimer::timeout, this, [this] {
    if (d_->view.waitingForBrowser) endBrowserWait(browserSignInExpiredText);
  });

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
}

void AppModel::readStored() {
  UserDefaults& state = *d_->services.state;
  const SyncState sync = d_->syncState();
  d_->generation = sync.generation();
  if (const auto since = state.get(failingSinceKey))
    if (const auto* date = std::get_if<Date>(&*since)) d_->failingSince = date->time;
  // An expiry of an earlier run stands while no token has come since.
  const bool storedExpired = state.get(sessionExpiredKey) == UserDefaults::Value(true);
  const bool expired = storedExpired && !d_->token;
  d_->sessionExpired = expired;
  if (storedExpired && !expired) state.remove(sessionExpiredKey);
  const auto choice = d_->services.settings->get(trayIconKey);
  const auto* text = choice ? std::get_if<std::string>(&*choice) : nullptr;
  change([&](ViewState& view) {
    view.lastRun = sync.lastRun();
    view.trayIcon = text && *text == "light"  ? TrayIcon::light
                    : text && *text == "dark" ? TrayIcon::dark
                                              : TrayIcon::automatic;
    if (expired && !view.lastError) view.lastError = expiredSessionText();
  });
  // Launch at login is offered once, at the first start.
  if (state.get(askedLaunchAtLoginKey) != UserDefaults::Value(true)) {
    d_->services.state->set(askedLaunchAtLoginKey, true);
    setLaunchAtLogin(true);
  }
}

AppModel::~AppModel() {
  // The person's last word (a sign-out's delete) gets a moment to reach the
  // store; a store that does not answer, or a prompt left open, is then given up.
  if (!d_->keyring.waitForDone(int(d_->services.keyringPatience.count()))) {
    for (State::KeyringWait& wait : d_->keyringWaits) wait.stop.request_stop();
  }
}

QFuture<void> AppModel::startup() const { return d_->startup.future(); }

QFuture<void> AppModel::firstPhase() const { return d_->firstPhase; }

// --- Published state ---

const ViewState& AppModel::state() const { return d_->view; }

template <typename Edit>
void AppModel::change(Edit&& edit) {
  ViewState next = d_->view;
  edit(next);
  if (next.lastError != d_->view.lastError && next.refusedToken == d_->view.refusedToken)
    next.refusedToken.reset();
  next.attention = d_->attentionOf(next);
  if (next == d_->view) {
    return;
  }
  d_->view = std::move(next);
  Q_EMIT stateChanged();
}

const QString AppModel::answeredTwiceText = QStringLiteral(
    "O navegador devolveu mais de uma conta; por segurança, nenhuma foi usada. Entre de novo.");

const QString AppModel::browserSignInExpiredText =
    QStringLiteral("O login pelo navegador expirou depois de 10 minutos. Tente de novo.");

const QString AppModel::browserUnavailableText = QStringLiteral(
    "Não foi possível abrir o navegador. Verifique se há um navegador padrão e tente de novo.");

const QString AppModel::noAccountText = QStringLiteral("O login não devolveu a conta. Tente de novo.");

const QString AppModel::tokenNotKeptText = QStringLiteral(
    "O chaveiro não guardou o token: o Vumo fica conectado até ser fechado e, na próxima vez que abrir, "
    "vai pedir para entrar de novo.");
QString AppModel::baseURL() const { return QString::fromStdString(d_->baseURL); }

std::optional<QString> AppModel::dashboardURL() const {
  if (!d_->token) return std::nullopt;
  const auto url = d_->client(d_->token).dashboardURL();
  if (!url) return std::nullopt;
  return QString::fromStdString(*url);
}

QUrl AppModel::webSignInURL() const {
  return QUrl(QString::fromStdString(d_->client(std::nullopt).googleLoginURL()));
}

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
  if (!d_->token) {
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
    if (!d_->token) {
      change([](ViewState& view) { view.phase = Phase::signedOut; });
    } else if (failure) {
      change([&](ViewState& view) {
        view.phase = *failure == Devices::Failure::noPermission ? Phase::needsPermission : Phase::noPhone;
      });
    } else if (d_->view.phase != Phase::syncing) {
      change([](ViewState& view) { view.phase = Phase::ready; });
    }
  });
}

QFuture<void> AppModel::syncIfReady() {
  if (!d_->firstReadApplied)
    return d_->firstReadWaiter().then(this, [this] { return syncIfReady(); }).unwrap();
  return refreshPhase()
      .then(this,
            [this] {
              if (d_->view.phase != Phase::ready) {
                return QtFuture::makeReadyFuture();
              }
              return syncNow();
            })
      .unwrap();
}

QFuture<void> AppModel::syncNow() {
  if (!d_->firstReadApplied) return d_->firstReadWaiter().then(this, [this] { return syncNow(); }).unwrap();
  return refreshPhase().then(this, [this] { return startPass(); }).unwrap();
}

QFuture<void> AppModel::startPass() {
  // A sign-in's token goes out once the store kept it or refused it, so the
  // pass sees the same tokenKept the views show.
  if (d_->savesPending > 0) return d_->saveWaiter().then(this, [this] { return startPass(); }).unwrap();
  // A pass of an account the user has left may still be running; it is
  // followed by a pass for the new account when it ends.
  if (d_->view.phase != Phase::ready || d_->passRunning) {
    return QtFuture::makeReadyFuture();
  }
  change([](ViewState& view) { view.phase = Phase::syncing; });
  d_->passRunning = true;
  d_->triggers->passStarted();

  // The pass works on its own copies; the store is shared, and it records days
  // only for the account (the sync state generation) it was started for.
  std::optional<QString> passToken = d_->token;
  VumoAPI api = d_->client(passToken);
  std::shared_ptr<UserDefaults> state = d_->services.state;
  const std::uint64_t generation = d_->generation;
  auto calendar = d_->services.calendar;
  auto namesFile = d_->services.appNamesFile;
  auto home = d_->services.home;
  Timestamp now = d_->services.clock();

  auto pass = QtConcurrent::run([api, state, generation, calendar, namesFile, home, now]() {
    Syncer syncer = passSyncer(api, calendar, namesFile, home, *state, generation);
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
  VumoAPI api = d_->client(d_->token);
  auto state = d_->services.state;
  auto calendar = d_->services.calendar;
  auto namesFile = d_->services.appNamesFile;
  auto home = d_->services.home;
  Timestamp now = d_->services.clock();
  return QtConcurrent::run([api, state, calendar, namesFile, home, now]() {
    return passSyncer(api, calendar, namesFile, home, *state).preview(now);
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
    d_->untried.reset();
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
        const bool refused = failure.isExpiredSession() && passToken && d_->token == passToken;
        const auto untried = refused ? std::exchange(d_->untried, std::nullopt) : std::nullopt;
        QString text = untried ? refusedTokenText(*untried) : PlatformTexts::failureText(failure);
        if (!d_->failingSince) d_->setFailingSince(d_->services.clock());
        setLastError(text);
        d_->log(QStringLiteral("sync erro: ") + text);
        if (untried) {
          newTokenRefused(*untried);
        } else if (refused) {
          d_->setSessionExpired(true);
          signOut();
        }
      }
    }
  }
  Timestamp now = d_->services.clock();
  change([&](ViewState& view) { view.lastRun = now; });
  d_->syncState().setLastRun(now);
  if (d_->view.phase == Phase::syncing) {
    change([](ViewState& view) { view.phase = Phase::ready; });
  }
  if (outcome) {
    d_->triggers->passSucceeded();
  } else {
    d_->triggers->passFailed(outcome.error());
    // A failure the user is shown says when the agent tries again; one that
    // moved the phase (no permission, no phone) is the phase's to say.
    const bool shown = d_->token && d_->view.lastError && d_->view.phase == Phase::ready;
    const auto next = d_->triggers->untilNextPass();
    change([&](ViewState& view) {
      view.nextAttempt = shown && next ? std::optional(now + Timestamp(next->count()) / 1000) : std::nullopt;
      view.unsentDays = shown ? unsent : std::nullopt;
    });
  }
  if (d_->token && d_->token != passToken) {
    QTimer::singleShot(0, this, [this] { syncIfReady(); });
  }
}

// --- Account and login item ---

void AppModel::setLaunchAtLogin(bool enabled) {
  LoginItem& item = *d_->services.loginItem;
  auto changed = enabled ? item.registerItem() : item.unregisterItem();
  if (!changed) {
    d_->log(QStringLiteral("login item: ") + changed.error());
  }
  change([&](ViewState& view) { view.launchAtLogin = item.enabled(); });
}

QFuture<void> AppModel::loadAccount() {
  if (!d_->token) {
    return QtFuture::makeReadyFuture();
  }
  std::optional<QString> requestToken = d_->token;
  VumoAPI api = d_->client(requestToken);
  auto request = QtConcurrent::run([api] { return api.whoAmI(); });
  return request.then(
      this, [this, requestToken](Expected<std::optional<VumoAPI::User>, VumoAPI::APIError> summary) {
        // An answer about a token the user has since replaced says nothing about the current account.
        if (d_->token != requestToken) {
          return;
        }
        if (!summary) {
          if (summary.error().kind != VumoAPI::APIError::Case::unauthorized) return;
          if (const auto untried = std::exchange(d_->untried, std::nullopt)) {
            d_->log(QStringLiteral("conta: ") + refusedTokenText(*untried));
            newTokenRefused(*untried);
          } else {
            const QString text = QString::fromStdString(summary.error().errorDescription());
            d_->log(QStringLiteral("conta: ") + text);
            d_->setSessionExpired(true);
            setLastError(text);
            signOut();
          }
          return;
        }
        d_->untried.reset();
        if (const auto& user = *summary) {
          change([&](ViewState& view) { view.accountName = shownName(*user); });
        }
        if (!d_->view.accountName) {
          change([](ViewState& view) { view.accountName = QStringLiteral("conectado"); });
        }
      });
}

QFuture<void> AppModel::signedIn(const QString& token, TokenSource source) {
  forgetPendingAccount();
  d_->untried = source;
  ++d_->account;
  d_->setSessionExpired(false);
  // Saving into a locked store would prompt for it: the store is asked to
  // unlock instead, and the token is kept once it is.
  const bool locked = d_->view.keyringLocked();
  d_->token = token;
  change([&](ViewState& view) {
    view.tokenKept = !locked;
    view.signedIn = true;
    view.lastError.reset();
  });
  if (locked) {
    d_->log(QStringLiteral("chaveiro: ") + tokenNotKeptText);
    unlockKeyring();
  } else {
    keepToken(true);
  }
  refreshPhase();
  auto follow = std::make_shared<QPromise<void>>();
  follow->start();
  QTimer::singleShot(0, this, [this, follow] {
    loadAccount().then(this, [this, follow] { syncIfReady().then(this, [follow] { follow->finish(); }); });
  });
  return follow->future();
}

QFuture<std::optional<VumoAPI::Error>> AppModel::signIn(const QString& email, const QString& password) {
  VumoAPI api = d_->client(std::nullopt);
  auto request = QtConcurrent::run([api, email = email.toStdString(), password = password.toStdString()] {
    return api.signIn(email, password);
  });
  return request.then(
      this, [this](Expected<VumoAPI::Session, VumoAPI::Error> session) -> std::optional<VumoAPI::Error> {
        if (!session) {
          setLastError(QString::fromStdString(errorDescription(session.error())));
          return session.error();
        }
        std::optional<QString> name;
        if (session->user) name = shownName(*session->user);
        change([&](ViewState& view) { view.accountName = name; });
        signedIn(QString::fromStdString(session->token), TokenSource::email);
        return std::nullopt;
      });
}

// --- Browser sign-in ---

void AppModel::startBrowserSignIn() {
  // The answer before this one is no longer anyone's question.
  d_->callbackTaken = false;
  const quint64 attempt = ++d_->browserAttempts;
  const QUrl start = webSignInURL();
  if (!start.isValid()) {
    endBrowserWait(browserUnavailableText);
    return;
  }
  QFuture<bool> opening = d_->services.workspace->openInBrowser(start);
  if (opening.isFinished() && !(opening.resultCount() > 0 && opening.result())) {
    endBrowserWait(browserUnavailableText);
    return;
  }
  // A browser that turns out not to start ends this sign-in, not a later one.
  opening.then(this, [this, attempt](bool opened) {
    if (!opened && d_->view.waitingForBrowser && d_->browserAttempts == attempt) {
      endBrowserWait(browserUnavailableText);
    }
  });
  d_->browserExpiry->start();
  change([](ViewState& view) { view.waitingForBrowser = true; });
}

void AppModel::cancelBrowserSignIn() {
  if (d_->view.waitingForBrowser) endBrowserWait(std::nullopt);
}

void AppModel::endBrowserWait(std::optional<QString> reason) {
  d_->browserExpiry->stop();
  change([&](ViewState& view) {
    view.waitingForBrowser = false;
    if (reason) view.lastError = std::move(reason);
  });
}

bool AppModel::openCallback(const QUrl& callback) {
  const QString scheme = QString::fromUtf8(callbackScheme.data(), qsizetype(callbackScheme.size()));
  if (!callback.isValid() || callback.scheme().compare(scheme, Qt::CaseInsensitive) != 0) {
    return false;
  }
  if (d_->view.waitingForBrowser) {
    endBrowserWait(std::nullopt);
    d_->callbackTaken = true;
    if (const auto token = tokenFromCallback(callback)) {
      confirmAccount(*token);
    } else {
      setLastError(noAccountText);
    }
    return true;
  }
  if (std::exchange(d_->callbackTaken, false)) {
    dropPendingAccount(answeredTwiceText);
    return true;
  }
  return false;
}

std::optional<QString> AppModel::tokenFromCallback(const QUrl& callback) {
  if (!callback.isValid() || !callback.hasQuery()) return std::nullopt;
  const QUrlQuery query(callback);
  for (const auto& [name, value] : query.queryItems(QUrl::FullyDecoded)) {
    if (name != QLatin1String("token")) continue;
    if (value.isEmpty()) return std::nullopt;
    return value;
  }
  return std::nullopt;
}

QFuture<void> AppModel::confirmAccount(const QString& token) {
  if (d_->heldToken) {
    dropPendingAccount(answeredTwiceText);
    return QtFuture::makeReadyFuture();
  }
  d_->heldToken = token;
  const quint64 held = ++d_->held;
  setLastError(std::nullopt);
  change([&](ViewState& view) { view.pendingAccount = std::optional<PendingAccount>(PendingAccount{}); });
  VumoAPI api = d_->client(token);
  auto request = QtConcurrent::run([api] { return api.whoAmI(); });
  return request.then(this, [this, held](Expected<std::optional<VumoAPI::User>, VumoAPI::APIError> summary) {
    if (held != d_->held || !d_->heldToken) {
      return;
    }
    if (!summary) {
      dropPendingAccount(summary.error().kind == VumoAPI::APIError::Case::unauthorized
                             ? accountRefusedText
                             : accountUncheckedText +
                                   QString::fromStdString(summary.error().errorDescription()));
      return;
    }
    PendingAccount account;
    account.checked = true;
    if (const auto& user = *summary) {
      account.name = AccountText::name(user->name);
      account.email = AccountText::email(user->email);
    }
    change([&](ViewState& view) { view.pendingAccount = std::optional<PendingAccount>(account); });
  });
}

QFuture<void> AppModel::usePendingAccount() {
  if (!d_->heldToken || !d_->view.pendingAccount || !d_->view.pendingAccount->checked) {
    return QtFuture::makeReadyFuture();
  }
  const QString token = *d_->heldToken;
  const PendingAccount account = *d_->view.pendingAccount;
  forgetPendingAccount();
  change([&](ViewState& view) { view.accountName = account.name ? account.name : account.email; });
  return signedIn(token, TokenSource::browser);
}

void AppModel::forgetPendingAccount() { dropPendingAccount(std::nullopt); }

void AppModel::dropPendingAccount(std::optional<QString> reason) {
  if (!d_->heldToken && !d_->view.pendingAccount) {
    return;
  }
  d_->heldToken.reset();
  ++d_->held;
  change([&](ViewState& view) { view.pendingAccount = std::optional<PendingAccount>(); });
  if (reason) {
    setLastError(std::move(reason));
  }
}

void AppModel::newTokenRefused(TokenSource source) {
  change([&](ViewState& view) {
    view.lastError = refusedTokenText(source);
    view.refusedToken = source;
  });
  signOut();
}

void AppModel::signOut() {
  d_->untried.reset();
  ++d_->account;
  removeStoredToken();
  {
    auto guard = d_->services.state->lock();
    d_->syncState().reset();
    d_->generation = d_->syncState().generation();
  }
  d_->setFailingSince(std::nullopt);
  d_->token.reset();
  change([](ViewState& view) {
    view.tokenKept = true;  // nothing left to keep
    view.signedIn = false;
    view.accountName.reset();
    view.lastResult.reset();
    view.lastRun.reset();
    view.nextAttempt.reset();
    view.unsentDays.reset();
  });
  d_->triggers->reset();
  refreshPhase();
}

// --- Secret store ---

namespace {

AppModel::Keyring keyringOf(const TokenStore::Loaded& loaded) {
  if (loaded) {
    return AppModel::Keyring::available;
  }
  return loaded.error() == TokenStore::Failure::locked ? AppModel::Keyring::locked
                                                       : AppModel::Keyring::noService;
}

}  // namespace

template <typename Work, typename Apply>
QFuture<void> AppModel::onKeyring(KeyringCall call, Work work, Apply apply) {
  using Answer = std::invoke_result_t<Work, TokenStore&, std::stop_token>;
  const quint64 id = ++d_->keyringCalls;
  d_->keyringWaits.push_back({id, call, std::chrono::steady_clock::now(), {}});
  const std::stop_token stop = d_->keyringWaits.back().stop.get_token();
  if (call == KeyringCall::saving) ++d_->savesPending;
  change([&](ViewState& view) { view.keyringCall = call; });
  QTimer::singleShot(d_->services.keyringPatience, this, [this] {
    change([&](ViewState& view) { view.keyringSilent = d_->keyringWaitedTooLong(); });
  });
  auto answer = QtConcurrent::run(
      &d_->keyring, [store = d_->services.tokenStore, work, stop] { return work(*store, stop); });
  return answer.then(this, [this, id, call, apply](Answer result) {
    auto wait = std::find_if(d_->keyringWaits.begin(), d_->keyringWaits.end(),
                             [id](const State::KeyringWait& each) { return each.id == id; });
    const bool givenUp = wait->stop.stop_requested();
    d_->keyringWaits.erase(wait);
    if (call == KeyringCall::saving && --d_->savesPending == 0) {
      for (const auto& waiter : std::exchange(d_->waitingForSave, {})) waiter->finish();
    }
    change([&](ViewState& view) {
      view.keyringCall = d_->keyringWaits.empty() ? KeyringCall::none : d_->keyringWaits.back().call;
      view.keyringSilent = d_->keyringWaitedTooLong();
    });
    if (!givenUp) apply(result);
  });
}

QFuture<void> AppModel::readStoredToken() {
  const quint64 account = d_->account;
  return onKeyring(
      KeyringCall::reading,
      [](TokenStore& store, std::stop_token stop) { return store.load(std::move(stop)); },
      [this, account](const TokenStore::Loaded& loaded) {
        const Keyring before = d_->view.keyring;
        const bool first = !std::exchange(d_->firstReadApplied, true);
        if (first) {
          QTimer::singleShot(0, this, [this] {
            for (const auto& waiter : std::exchange(d_->waitingForFirstRead, {})) waiter->finish();
          });
        }
        setKeyring(keyringOf(loaded));
        if (d_->token) {
          // Only a token this run could not keep waits for the store.
          if (!d_->view.tokenKept && d_->view.keyring == Keyring::available) keepToken(false);
        } else if (account == d_->account && loaded && *loaded) {
          // Read as the person left it: a sign-in or sign-out since then stands.
          d_->token = toQString(*loaded);
          change([](ViewState& view) { view.signedIn = true; });
          if (!first) {
            if (before != Keyring::available) d_->log(QStringLiteral("chaveiro: destrancado"));
            refreshPhase();
            loadAccount().then(this, [this] { syncIfReady(); });
          }
          return;
        }
        if (d_->view.keyring == Keyring::locked && before != Keyring::locked) {
          unlockKeyring();
        }
      });
}

QFuture<void> AppModel::keepToken(bool logRefusal) {
  const quint64 account = d_->account;
  return onKeyring(
      KeyringCall::saving,
      [token = d_->token->toStdString()](TokenStore& store, std::stop_token stop) {
        return store.save(token, std::move(stop));
      },
      [this, account, logRefusal](bool kept) {
        // The person signed out or in again meanwhile: what the view says is theirs.
        if (account != d_->account) return;
        if (!kept && logRefusal) d_->log(QStringLiteral("chaveiro: ") + tokenNotKeptText);
        change([&](ViewState& view) { view.tokenKept = kept; });
      });
}

QFuture<void> AppModel::removeStoredToken() {
  return onKeyring(
      KeyringCall::removing,
      [](TokenStore& store, std::stop_token stop) {
        store.remove(std::move(stop));
        return true;
      },
      [](bool) {});
}

void AppModel::setKeyring(Keyring keyring) {
  if (d_->view.keyring == keyring) {
    return;
  }
  if (keyring == Keyring::locked) {
    d_->log(QStringLiteral("chaveiro: ") + PlatformTexts::keyringLocked());
  } else if (keyring == Keyring::noService) {
    d_->log(QStringLiteral("chaveiro: ") + PlatformTexts::noKeyring());
  }
  change([&](ViewState& view) { view.keyring = keyring; });
}

QFuture<void> AppModel::storeChanged() {
  // Only a token still to be read, or one this run could not keep, waits for the store.
  const ViewState& view = d_->view;
  if (view.signedIn ? view.tokenKept : view.keyring == Keyring::available) {
    return QtFuture::makeReadyFuture();
  }
  return readStoredToken();
}

QFuture<void> AppModel::unlockKeyring() {
  if (d_->view.keyring != Keyring::locked || d_->view.unlockingKeyring) {
    return QtFuture::makeReadyFuture();
  }
  change([](ViewState& view) { view.unlockingKeyring = true; });
  return d_->services.tokenStore->unlock()
      .then(this,
            [this](bool) {
              change([](ViewState& view) { view.unlockingKeyring = false; });
              // The store's signal may come before or after this answer, or not at all.
              return storeChanged();
            })
      .unwrap();
}

QFuture<void> AppModel::retryKeyring() {
  // What waits is given up (a prompt nobody can see is dismissed) and asked
  // again in the same order: the newest write, which holds the person's
  // last word whatever came before it, then a read if one waited.
  std::optional<KeyringCall> write;
  bool read = false;
  for (State::KeyringWait& wait : d_->keyringWaits) {
    if (wait.stop.stop_requested()) continue;
    wait.stop.request_stop();
    if (wait.call == KeyringCall::reading) {
      read = true;
    } else {
      write = wait.call;
    }
  }
  QFuture<void> again = QtFuture::makeReadyFuture();
  if (write == KeyringCall::removing) {
    again = removeStoredToken();
  } else if (write == KeyringCall::saving && d_->token) {
    again = keepToken(true);
  }
  if (read) again = readStoredToken();
  return again;
}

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
