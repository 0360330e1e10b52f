#pragma once

// Contract between the application model and the views. The model's
// implementation (platform services, construction inputs) may add members,
// but the accessors, signals and operations below are what the views use.

#include <QFuture>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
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
  // Absent values read as an invalid QVariant; present ones hold a QString or a QDateTime.
  Q_PROPERTY(QVariant token READ tokenProperty NOTIFY tokenChanged)
  Q_PROPERTY(QVariant accountName READ accountNameProperty NOTIFY accountNameChanged)
  Q_PROPERTY(Phase phase READ phase NOTIFY phaseChanged)
  Q_PROPERTY(QVariant lastResult READ lastResultProperty NOTIFY lastResultChanged)
  Q_PROPERTY(QVariant lastError READ lastErrorProperty NOTIFY lastErrorChanged)
  Q_PROPERTY(QVariant lastRun READ lastRunProperty NOTIFY lastRunChanged)
  Q_PROPERTY(QVariant lastPhoneEvent READ lastPhoneEventProperty NOTIFY lastPhoneEventChanged)
  Q_PROPERTY(QStringList waitingDays READ waitingDays NOTIFY waitingDaysChanged)
  Q_PROPERTY(bool launchAtLogin READ launchAtLogin NOTIFY launchAtLoginChanged)
  Q_PROPERTY(bool tokenKept READ tokenKept NOTIFY tokenKeptChanged)

 public:
  enum class Phase { signedOut, needsPermission, noPhone, ready, syncing };
  Q_ENUM(Phase)

  struct Services;  // platform services and inputs, defined below

  // A browser sign-in's account, shown to the person before its token is
  // kept: any web page can send the agent a callback with a token of its own.
  struct PendingAccount {
    bool checked = false;  // false while the service is asked whose token it is
    std::optional<QString> name;
    std::optional<QString> email;
    friend bool operator==(const PendingAccount&, const PendingAccount&) = default;
  };

  explicit AppModel(Services services, QObject* parent = nullptr);
  ~AppModel() override;

  const std::optional<QString>& token() const;
  const std::optional<QString>& accountName() const;
  Phase phase() const;
  const std::optional<QString>& lastResult() const;
  const std::optional<QString>& lastError() const;
  std::optional<Timestamp> lastRun() const;
  std::optional<Timestamp> lastPhoneEvent() const;
  const QStringList& waitingDays() const;
  bool launchAtLogin() const;
  // False when the secret store refused the token of this run's sign-in: the
  // agent stays signed in until it ends, and the next start asks again.
  bool tokenKept() const;
  static const QString tokenNotKeptText;
  // The account a browser sign-in returned, while the person is asked about it.
  const std::optional<PendingAccount>& pendingAccount() const;
  static const QString answeredTwiceText;

  // The one property the views write (the browser sign-in reports through it).
  void setLastError(std::optional<QString> text);

  // The service origin in use (compiled default or the serviceURL setting).
  QString baseURL() const;
  // The service client for the signed-in account (or none), as the model's own
  // requests use it; the windows take the service's page addresses from it.
  VumoAPI client() const;
  // The serviceURL setting when it holds an acceptable origin, else the compiled one.
  static std::string configuredBaseURL(const UserDefaults& defaults);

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
  QFuture<void> syncIfReady();
  QFuture<void> syncNow();
  // What the next pass would send, built off the main thread from the pass's own inputs.
  QFuture<Expected<Syncer::Preview, Syncer::Failure>> preview() const;
  void setLaunchAtLogin(bool enabled);
  QFuture<void> loadAccount();
  // Done when the account's name and the pass that follow have run.
  QFuture<void> signedIn(const QString& token);
  QFuture<void> signIn(const QString& email, const QString& password);
  // Holds a token a browser sign-in returned, keeping and sending nothing,
  // and asks the service whose it is (pendingAccount). A token the service
  // refuses ends there, with the reason in lastError. A second token while
  // one is held forgets both.
  QFuture<void> confirmAccount(const QString& token);
  // The person said the pending account is theirs: kept as signedIn keeps it.
  QFuture<void> usePendingAccount();
  // The person said no, closed the window, or a second answer came (then
  // `reason` is shown): the held token is forgotten.
  void forgetPendingAccount(std::optional<QString> reason = std::nullopt);
  void signOut();
  void openFullDiskAccessSettings();

 Q_SIGNALS:
  void tokenChanged();
  void accountNameChanged();
  void phaseChanged();
  void lastResultChanged();
  void lastErrorChanged();
  void lastRunChanged();
  void lastPhoneEventChanged();
  void waitingDaysChanged();
  void launchAtLoginChanged();
  void tokenKeptChanged();
  void pendingAccountChanged();

 private:
  QVariant tokenProperty() const;
  QVariant accountNameProperty() const;
  QVariant lastResultProperty() const;
  QVariant lastErrorProperty() const;
  QVariant lastRunProperty() const;
  QVariant lastPhoneEventProperty() const;

  QFuture<void> startPass();
  void finishPass(const Expected<Syncer::Result, Syncer::Failure>& outcome,
                  const std::optional<QString>& passToken);

  struct State;
  std::unique_ptr<State> d_;
};

// What the model is built from: the platform services and the inputs tests replace.
struct AppModel::Services {
  std::shared_ptr<UserDefaults> defaults;  // the standard preferences store
  std::shared_ptr<LoginItem> loginItem;
  std::shared_ptr<Wake> wake;                  // may be null: no wake trigger
  std::shared_ptr<Reachability> reachability;  // may be null: no network trigger
  std::shared_ptr<Workspace> workspace;
  std::shared_ptr<TokenStore> tokenStore;
  std::function<Timestamp()> clock;    // the current time
  std::function<Calendar()> calendar;  // the user's current calendar; called on the pass's thread
  std::filesystem::path home;          // where the phone's stream is mirrored
  std::string baseURL;                 // empty: configuredBaseURL(*defaults)
  VumoAPI::Transport transport;
  std::filesystem::path logFile;
  std::filesystem::path appNamesFile;
  std::chrono::milliseconds syncInterval{std::chrono::hours(2)};
  SyncTriggers::Timing triggerTiming;  // retries, and waiting for the network
};

}  // namespace vumo
