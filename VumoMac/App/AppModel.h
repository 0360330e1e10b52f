#pragma once

// Contract between the application model and the views. The model's
// implementation (platform services, construction inputs) may add members,
// but the published state, its signal and the operations below are what the
// views use.

#include <QFuture>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "LoginItem.h"
#include "Reachability.h"
#include "SyncTriggers.h"
#include "TokenStore.h"
#include "ViewState.h"
#include "Wake.h"
#include "Workspace.h"
#include "vumo/Calendar.h"
#include "vumo/Common.h"
#include "vumo/Syncer.h"
#include "vumo/UserDefaults.h"
#include "vumo/VumoAPI.h"

namespace vumo {

class AppModel : public QObject {
  Q_OBJECT

 public:
  using Phase = ViewState::Phase;
  using PendingAccount = ViewState::PendingAccount;
  using TrayIcon = ViewState::TrayIcon;
  using Attention = ViewState::Attention;
  // How long failing passes or a silent phone last before the user is told.
  static constexpr Timestamp attentionAfter = 3 * 24 * 3600.0;
  using Keyring = ViewState::Keyring;
  using TokenSource = ViewState::TokenSource;
  using KeyringCall = ViewState::KeyringCall;
  // How long a secret-store call may take before the views say the store is not answering.
  static constexpr std::chrono::milliseconds defaultKeyringPatience{5000};
  // A browser sign-in nobody finishes stops waiting after this long: left
  // open, it would take a stranger's callback hours later.
  static constexpr std::chrono::minutes defaultBrowserSignInExpiry{10};

  struct Services;  // platform services and inputs, defined below

  // The stored values (the settings' service address and tray mark, the
  // state's last run, generation and failing-since) are read from the stores
  // as the model is built; the stores hold them in memory.
  explicit AppModel(Services services, QObject* parent = nullptr);
  ~AppModel() override;

  // Everything the views show; stateChanged() says it changed.
  const ViewState& state() const;
  // What the agent says when the secret store did not keep the token.
  static const QString tokenNotKeptText;
  static const QString answeredTwiceText;
  static const QString browserSignInExpiredText;
  static const QString browserUnavailableText;
  static const QString noAccountText;
  // The user's choice of tray mark, kept in the settings (written on a worker:
  // the file may be large).
  void setTrayIcon(TrayIcon choice);

  // The error line's text; the model's operations set it, and a test may
  // set one to see it rendered.
  void setLastError(std::optional<QString> text);

  // The service origin in use (compiled default or the serviceURL setting).
  QString baseURL() const;
  // The dashboard's address for the signed-in account, token included: it goes
  // to the dashboard's helper only. None when signed out.
  std::optional<QString> dashboardURL() const;
  // Where the browser sign-in starts.
  QUrl webSignInURL() const;
  // The serviceURL setting when it holds an acceptable origin, else the compiled one.
  static std::string configuredBaseURL(const UserDefaults& settings);

  // The log line of a successful pass.
  static QString syncOkMessage(const Syncer::Result& result);

  // Done when the start-up task (account name, then a sync if ready) has run.
  QFuture<void> startup() const;
  // Done when the phase of the first discovery is published.
  QFuture<void> firstPhase() const;

  // Discovery lists the stream and copies the sync database, which can be
  // large: it runs on a worker, and the phase is published on this thread
  // when the future is done. Without a token the phase is set at once.
  QFuture<void> refreshPhase();
  // Asked before the store has given the kept token, they wait for it.
  QFuture<void> syncIfReady();
  QFuture<void> syncNow();
  // What the next pass would send, built off the main thread from the pass's own inputs.
  QFuture<Expected<Syncer::Preview, Syncer::Failure>> preview() const;
  void setLaunchAtLogin(bool enabled);
  QFuture<void> loadAccount();
  // Done when the account's name and the pass that follow have run.
  // A token the service refuses before anything worked with it is said as
  // refused where it came from, not as an expired session.
  QFuture<void> signedIn(const QString& token, TokenSource source = TokenSource::pasted);
  // Done when the service has answered: the failure, or none once signed in.
  QFuture<std::optional<VumoAPI::Error>> signIn(const QString& email, const QString& password);
  // The browser sign-in. The sign-in page opens in the default browser,
  // which comes back through the callback scheme (openCallback); meanwhile
  // state().waitingForBrowser. A new start ends the one waiting before it.
  // It ends with the reason in lastError when the browser cannot be opened
  // (at once, or as soon as the opener says so) or when nothing came back
  // within the expiry.
  void startBrowserSignIn();
  // The person closed the window that waits for the browser: nothing is said.
  void cancelBrowserSignIn();
  // Every callback address comes here; true when it was taken. Only a
  // callback of the agent's scheme while a browser sign-in waits counts,
  // anything else changes nothing. Any web page can open a callback address,
  // so its token is only held (never kept, never sent) while the service is
  // asked whose account it is and the person is asked whether it is theirs
  // (state().pendingAccount). A token the service refuses ends there, with
  // the reason in lastError. A second callback to the same sign-in spoils both.
  bool openCallback(const QUrl& callback);
  // The first query item named exactly "token", percent-decoded, when it has
  // at least one character; later items of that name are never looked at.
  static std::optional<QString> tokenFromCallback(const QUrl& callback);
  // The person said the pending account is theirs: kept as signedIn keeps it.
  QFuture<void> usePendingAccount();
  // The person said no, or closed the window that asked: the held token is forgotten.
  void forgetPendingAccount();
  void signOut();
  void openFullDiskAccessSettings();
  // Opens the log with the desktop's program for it; false when it could not
  // (no log written yet, or nothing to open it with).
  bool openLog();
  QString logPath() const;
  // Asks the secret store to unlock the token (its own prompt); done when the
  // prompt is answered and the store read again. Once unlocked, the token is
  // read and a pass follows.
  QFuture<void> unlockKeyring();
  // The store has not answered (state().keyringSilent): gives up what waits
  // for it, dismissing a prompt, and asks again; the person's last sign-in or
  // sign-out stays the last word. Done when the new answer is applied.
  QFuture<void> retryKeyring();

 Q_SIGNALS:
  void stateChanged();

 private:
  // Applies `edit` to the published state and says so once, if it changed anything.
  template <typename Edit>
  void change(Edit&& edit);

  void readStored();
  QFuture<void> confirmAccount(const QString& token);
  // Forgets the held token, saying `reason` when there is one.
  void dropPendingAccount(std::optional<QString> reason);
  // The browser sign-in no longer waits, saying `reason` when there is one.
  void endBrowserWait(std::optional<QString> reason);
  QFuture<void> startPass();
  // Runs `work` on the store, on the keyring's own thread after the calls
  // asked before it, and `apply` with its answer on this thread.
  template <typename Work, typename Apply>
  QFuture<void> onKeyring(KeyringCall call, Work work, Apply apply);
  // Reads the kept token; a read that answers after a sign-in or sign-out changes no account.
  QFuture<void> readStoredToken();
  QFuture<void> keepToken(bool logRefusal);
  QFuture<void> removeStoredToken();
  QFuture<void> storeChanged();
  void setKeyring(Keyring keyring);
  // The token just adopted was refused: signs out, saying so for where it came from.
  void newTokenRefused(TokenSource source);
  void finishPass(const Expected<Syncer::Result, Syncer::Failure>& outcome,
                  const std::optional<QString>& passToken, std::optional<int> unsent);

  struct State;
  std::unique_ptr<State> d_;
};

// What the model is built from: the platform services and the inputs tests replace.
struct AppModel::Services {
  std::shared_ptr<UserDefaults> settings;  // the person's settings
  std::shared_ptr<UserDefaults> state;     // the agent's own bookkeeping
  std::shared_ptr<LoginItem> loginItem;
  std::shared_ptr<Wake> wake;                  // may be null: no wake trigger
  std::shared_ptr<Reachability> reachability;  // may be null: no network trigger
  std::shared_ptr<Workspace> workspace;
  std::shared_ptr<TokenStore> tokenStore;
  std::function<Timestamp()> clock;    // the current time
  std::function<Calendar()> calendar;  // the user's current calendar; called on the pass's thread
  std::filesystem::path home;          // where the phone's stream is mirrored
  std::string baseURL;                 // empty: configuredBaseURL(*settings)
  VumoAPI::Transport transport;
  std::filesystem::path logFile;
  std::filesystem::path appNamesFile;
  std::chrono::milliseconds syncInterval{std::chrono::hours(2)};
  SyncTriggers::Timing triggerTiming;  // retries, and waiting for the network
  std::chrono::milliseconds keyringPatience = defaultKeyringPatience;
  std::chrono::milliseconds browserSignInExpiry = defaultBrowserSignInExpiry;
};

}  // namespace vumo
