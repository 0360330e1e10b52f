/*
 * Builds one Account and one SyncLoop over a single shared PublishedState, joins them with
 * callbacks, and hands most of the views' calls on to one or the other. Edits made here pass
 * through change() into that shared state, whose signal goes out again as stateChanged(). Start-up
 * is a chain of futures: the account starts, the first phase is asked for, the account is loaded,
 * a sync runs if ready, and startup() finishes. The tray mark and launch at login are handled
 * here, against the settings and the login item.
 */
#include "AppModel.h"

#include <QPromise>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>

#include "AppKeys.h"
#include "Clock.h"
#include "Log.h"
#include "PathText.h"
#include "PlatformTexts.h"
#include "SyncLoop.h"
#include "vumo/ScreenTime.h"

namespace vumo {

namespace {

const std::string askedLaunchAtLoginKey{AppKeys::askedLaunchAtLogin};
const std::string serviceURLKey{AppKeys::serviceURL};
const std::string trayIconKey{AppKeys::trayIcon};

}  // namespace

// Members are destroyed from the bottom up, so their order matters: the thread pool goes first and
// waits for queued settings writes, then the sync loop goes before the account it was built on,
// and the published state outlives both.
struct AppModel::State {
  Services services;
  std::string baseURL;

  PublishedState published;  // what the views see
  std::unique_ptr<Account> account;
  std::unique_ptr<SyncLoop> sync;
  QFuture<void> firstPhase;
  // Set by whichever comes first, the account's start or the patience timer, so the first phase is
  // asked for once.
  bool firstPhaseAsked = false;
  QPromise<void> startup;

  // The person's settings are written one at a time, in the order asked, off
  // this thread.
  QThreadPool settingsWrites;

  void log(const QString& message) const { Log::write(services.logFile, message, services.clock()); }
};

// A missing setting, one stored as something other than a string, and an address that
// isAcceptableBaseURL refuses all end at the default, without a log line.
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
  // Comes before anything below can log or store a value.
  Log::ignoreFileSizeSignal();
  d_->services = std::move(services);
  Services& s = d_->services;
  // An empty std::function throws when called, and log() calls the clock, so it is filled in
  // before the parts that log are built.
  if (!s.clock) {
    s.clock = Clock::now;
  }
  if (!s.calendar) {
    s.calendar = [] { return Calendar::current(); };
  }
  // A given address that is not acceptable is treated like an empty one: the setting is consulted
  // next, then the default.
  const bool givenURL = !s.baseURL.empty() && VumoAPI::isAcceptableBaseURL(s.baseURL);
  d_->baseURL = givenURL ? s.baseURL : configuredBaseURL(*s.settings);
  d_->startup.start();
  d_->settingsWrites.setMaxThreadCount(1);
  connect(&d_->published, &PublishedState::changed, this, &AppModel::stateChanged);

  Account::Services account{s.tokenStore,      s.workspace,
                            s.state,           d_->baseURL,
                            s.transport,       [this](const QString& message) { d_->log(message); },
                            s.keyringPatience, s.browserSignInExpiry};
  d_->account = std::make_unique<Account>(std::move(account), d_->published);
  SyncLoop::Services loop{
      s.state,        s.wake,         s.reachability, s.clock,
      s.calendar,     s.home,         s.appNamesFile, [this](const QString& message) { d_->log(message); },
      s.syncInterval, s.triggerTiming};
  d_->sync = std::make_unique<SyncLoop>(std::move(loop), *d_->account, d_->published);
  // The wiring: the attention is the sync loop's to work out, and what a new
  // or a gone account asks of the passes is the sync loop's to do.
  SyncLoop& sync = *d_->sync;
  d_->published.attention = [&sync](const ViewState& view) { return sync.attentionOf(view); };
  d_->account->setPasses({[&sync] { return sync.refreshPhase(); }, [&sync] { return sync.syncIfReady(); },
                          [&sync] { sync.forget(); }});
  change([&](ViewState& view) { view.launchAtLogin = s.loginItem->enabled(); });

  readStored();

  // The first phase waits for the stored token, or for the store's patience:
  // a store that does not answer holds back no window, which then says so.
  auto first = std::make_shared<QPromise<void>>();
  // Shared because a QPromise cannot be copied, while publishFirst is copied into both the
  // continuation and the timer.
  first->start();
  d_->firstPhase = first->future();
  const auto publishFirst = [this, first] {
    // The first caller gets false and goes on; the second gets true and leaves. If the account
    // starts in time, the timer later finds true here and does nothing, so the promise is finished
    // once.
    if (std::exchange(d_->firstPhaseAsked, true)) return;
    refreshPhase().then(this, [first] { first->finish(); });
  };
  // Loading the account waits for its start even when the timer has already published the first
  // phase. The sync follows the load, and startup() finishes only after that sync's future does.
  d_->account->start().then(this, [this, publishFirst] {
    publishFirst();
    loadAccount().then(this, [this] { syncIfReady().then(this, [this] { d_->startup.finish(); }); });
  });
  // With the model as context, the timer does not fire into a model already destroyed.
  QTimer::singleShot(s.keyringPatience, this, publishFirst);
}

void AppModel::readStored() {
  UserDefaults& state = *d_->services.state;
  const auto choice = d_->services.settings->get(trayIconKey);
  const auto* text = choice ? std::get_if<std::string>(&*choice) : nullptr;
  change([&](ViewState& view) {
    // A missing choice, a value that is not a string and an unknown word all read as automatic.
    view.trayIcon = text && *text == "light"  ? TrayIcon::light
                    : text && *text == "dark" ? TrayIcon::dark
                                              : TrayIcon::automatic;
  });
  // Launch at login is offered once, at the first start.
  if (state.get(askedLaunchAtLoginKey) != UserDefaults::Value(true)) {
    // Marked as asked before trying, whatever the outcome: a failed registration is not repeated
    // at the next start, and someone who later turns it off is not overruled.
    d_->services.state->set(askedLaunchAtLoginKey, true);
    setLaunchAtLogin(true);
  }
}

// Defaulted here, where State is a complete type, as the unique_ptr needs that to delete it.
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
  // These words must match the ones readStored compares with, or the choice would come back as
  // automatic.
  const std::string text = choice == TrayIcon::light  ? "light"
                           : choice == TrayIcon::dark ? "dark"
                                                      : "automatic";
  // The task holds its own copies of the store pointer and the text, not the model. The view
  // changes below without waiting for the write.
  d_->settingsWrites.start([settings = d_->services.settings, text] { settings->set(trayIconKey, text); });
  change([&](ViewState& view) { view.trayIcon = choice; });
}

// An absent text clears the error line.
void AppModel::setLastError(std::optional<QString> text) {
  change([&](ViewState& view) { view.lastError = text; });
}

// --- The sync loop's, handed on ---

QFuture<void> AppModel::refreshPhase() { return d_->sync->refreshPhase(); }

QFuture<void> AppModel::syncIfReady() { return d_->sync->syncIfReady(); }

QFuture<void> AppModel::syncNow() { return d_->sync->syncNow(); }

QFuture<Expected<Syncer::Preview, Syncer::Failure>> AppModel::preview() const { return d_->sync->preview(); }

// --- Login item ---

void AppModel::setLaunchAtLogin(bool enabled) {
  LoginItem& item = *d_->services.loginItem;
  auto changed = enabled ? item.registerItem() : item.unregisterItem();
  if (!changed) {
    d_->log(QStringLiteral("login item: ") + changed.error());
  }
  // Read back from the login item rather than taken from the argument, so after a failed change
  // the views show what is really in force.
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

SyncLoop& AppModel::syncLoop() { return *d_->sync; }

bool AppModel::openLog() {
  const auto& file = d_->services.logFile;
  std::error_code error;
  // With an error_code, a missing log or an unreadable folder gives false here instead of an
  // exception.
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
