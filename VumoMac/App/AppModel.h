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

#include "Account.h"
#include "LoginItem.h"
#include "Reachability.h"
#include "SyncLoop.h"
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
  static constexpr Timestamp attentionAfter = SyncLoop::attentionAfter;
  using Keyring = ViewState::Keyring;
  using TokenSource = ViewState::TokenSource;
  using KeyringCall = ViewState::KeyringCall;
  static constexpr std::chrono::milliseconds defaultKeyringPatience = Account::defaultKeyringPatience;
  static constexpr std::chrono::minutes defaultBrowserSignInExpiry = Account::defaultBrowserSignInExpiry;

  struct Services;  // platform services and inputs, defined below

  // The stored values (the settings' service address and tray mark, the
  // state's last run, generation and failing-since) are read from the stores
  // as the model is built; the stores hold them in memory.
  explicit AppModel(Services services, QObject* parent = nullptr);
  ~AppModel() override;

  // Everything the views show; stateChanged() says it changed.
  const ViewState& state() const;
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

  // Done when the start-up task (account name, then a sync if ready) has run.
  QFuture<void> startup() const;
  // Done when the phase of the first discovery is published.
  QFuture<void> firstPhase() const;

  // The sync loop's operations, handed on to it (SyncLoop.h says what each does).
  QFuture<void> refreshPhase();
  QFuture<void> syncIfReady();
  QFuture<void> syncNow();
  QFuture<Expected<Syncer::Preview, Syncer::Failure>> preview() const;
  void setLaunchAtLogin(bool enabled);
  // The account's operations, handed on to it (Account.h says what each does).
  QFuture<void> loadAccount();
  QFuture<void> signedIn(const QString& token, TokenSource source = TokenSource::pasted);
  QFuture<std::optional<VumoAPI::Error>> signIn(const QString& email, const QString& password);
  void startBrowserSignIn();
  void cancelBrowserSignIn();
  bool openCallback(const QUrl& callback);
  QFuture<void> usePendingAccount();
  void forgetPendingAccount();
  void signOut();
  void openFullDiskAccessSettings();
  // Opens the log with the desktop's program for it; false when it could not
  // (no log written yet, or nothing to open it with).
  bool openLog();
  QString logPath() const;
  QFuture<void> unlockKeyring();
  QFuture<void> retryKeyring();

  // The model's two parts, which the root wires together.
  Account& account();
  SyncLoop& syncLoop();

 Q_SIGNALS:
  void stateChanged();

 private:
  // Applies `edit` to the published state and says so once, if it changed anything.
  template <typename Edit>
  void change(Edit&& edit);

  void readStored();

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
