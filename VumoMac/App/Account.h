#pragma once

#include <QFuture>
#include <QObject>
#include <QPromise>
#include <QString>
#include <QThreadPool>
#include <QUrl>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

#include "PublishedState.h"
#include "TokenStore.h"
#include "ViewState.h"
#include "Workspace.h"
#include "vumo/Common.h"
#include "vumo/UserDefaults.h"
#include "vumo/VumoAPI.h"

class QTimer;

namespace vumo {

// The account: its three ways in (e-mail and password, the browser, a pasted
// token), the token and the secret store that keeps it, the keyring's state
// and the account's name. It publishes its part of the ViewState (signedIn,
// accountName, the keyring's fields, tokenKept, the browser sign-in's wait
// and question) and says what it could not do through lastError. What a new
// or a gone account means for the passes is the sync loop's: the root hands
// it in as Passes.
class Account : public QObject {
  Q_OBJECT

 public:
  using TokenSource = ViewState::TokenSource;
  using Keyring = ViewState::Keyring;
  using KeyringCall = ViewState::KeyringCall;
  using PendingAccount = ViewState::PendingAccount;

  // How long a secret-store call may take before the views say the store is not answering.
  static constexpr std::chrono::milliseconds defaultKeyringPatience{5000};
  // A browser sign-in nobody finishes stops waiting after this long: left
  // open, it would take a stranger's callback hours later.
  static constexpr std::chrono::minutes defaultBrowserSignInExpiry{10};

  static const QString tokenNotKeptText;
  static const QString answeredTwiceText;
  static const QString browserSignInExpiredText;
  static const QString browserUnavailableText;
  static const QString noAccountText;
  // What is said when the service refused a new sign-in's token before it ever worked.
  static QString refusedTokenText(TokenSource source);

  struct Services {
    std::shared_ptr<TokenStore> tokenStore;
    std::shared_ptr<Workspace> workspace;  // opens the browser sign-in's page
    std::shared_ptr<UserDefaults> state;   // keeps whether the last session expired
    std::string baseURL;                   // the service origin in use
    VumoAPI::Transport transport;
    std::function<void(const QString&)> log;  // one line of the agent's log
    std::chrono::milliseconds keyringPatience = defaultKeyringPatience;
    std::chrono::milliseconds browserSignInExpiry = defaultBrowserSignInExpiry;
  };

  // What a new or a gone account asks of the passes.
  struct Passes {
    std::function<QFuture<void>()> refreshPhase;
    std::function<QFuture<void>()> syncIfReady;
    // A sign-out's share of the passes: the sync state, the results and the schedule go.
    std::function<void()> forget;
  };

  Account(Services services, PublishedState& published, QObject* parent = nullptr);
  // The person's last word (a sign-out's delete) gets a moment to reach the
  // store; a store that does not answer, or a prompt left open, is then given up.
  ~Account() override;

  void setPasses(Passes passes);
  // Reads the kept token; done when the store answered (or was given up).
  QFuture<void> start();
  // Done once the token read at start was applied: until the store answers,
  // nobody can tell whether anyone is signed in.
  QFuture<void> firstRead();
  // Done once no token of a sign-in waits for the store to keep or refuse it.
  QFuture<void> saved();

  // The account's bearer token; the views learn only that there is one.
  const std::optional<QString>& token() const;
  // A client of the service, with the given token or none.
  VumoAPI client(const std::optional<QString>& withToken) const;
  QUrl webSignInURL() const;
  std::optional<QString> dashboardURL() const;

  // The account's name from the service; a token it refuses signs out.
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
  // Forgets the token and, through Passes::forget, what the passes knew of the account.
  void signOut();

  // Asks the secret store to unlock the token (its own prompt); done when the
  // prompt is answered and the store read again. Once unlocked, the token is
  // read and a pass follows.
  QFuture<void> unlockKeyring();
  // The store has not answered (state().keyringSilent): gives up what waits
  // for it, dismissing a prompt, and asks again; the person's last sign-in or
  // sign-out stays the last word. Done when the new answer is applied.
  QFuture<void> retryKeyring();

  // A pass found the token refused: where it came from, when nothing had
  // worked with it yet (the refusal is then no expired session).
  std::optional<TokenSource> takeUntried();
  // Something worked with the token: a later refusal is an expired session.
  void tokenWorked();
  // The token just adopted was refused: signs out, saying so for where it came from.
  void newTokenRefused(TokenSource source);
  // The service refused a token that had worked: signed out, and the next start says why.
  void sessionExpired();
  // The person is signed out because the service refused the token (kept across starts).
  bool expired() const;

 private:
  template <typename Edit>
  void change(Edit&& edit) {
    published_.change(std::forward<Edit>(edit));
  }
  const ViewState& current() const { return published_.get(); }
  void setLastError(std::optional<QString> text);
  void setSessionExpired(bool expired);

  template <typename Work, typename Apply>
  QFuture<void> onKeyring(KeyringCall call, Work work, Apply apply);
  QFuture<void> readStoredToken();
  QFuture<void> keepToken(bool logRefusal);
  QFuture<void> removeStoredToken();
  QFuture<void> storeChanged();
  void setKeyring(Keyring keyring);
  bool keyringWaitedTooLong() const;

  QFuture<void> confirmAccount(const QString& token);
  void dropPendingAccount(std::optional<QString> reason);
  void endBrowserWait(std::optional<QString> reason);

  Services services_;
  PublishedState& published_;
  Passes passes_;

  std::optional<QString> token_;
  // The browser sign-in's token while the person is asked; never published.
  std::optional<QString> heldToken_;
  // Counts held tokens, so the summary of a forgotten one is dropped.
  quint64 held_ = 0;
  // Counts browser sign-ins, so an opener's late "no browser" ends only its own.
  quint64 browserAttempts_ = 0;
  QTimer* browserExpiry_ = nullptr;
  // The last browser sign-in's callback came, until the next one starts: a
  // second callback to it means at least one is not the person's.
  bool callbackTaken_ = false;

  // The secret store answers when it does (a prompt left open, a store that
  // owns its bus name and never answers), so its calls run on a thread of
  // their own, one at a time and in the order asked: a sign-in followed by a
  // sign-out ends with the sign-out, whatever the store took for the first.
  QThreadPool keyring_;
  // Moved on by every sign-in and sign-out: a token read that was asked for
  // before then belongs to an account the person has since left or replaced.
  quint64 account_ = 0;
  struct KeyringWait {
    quint64 id;
    KeyringCall call;
    std::chrono::steady_clock::time_point asked;
    std::stop_source stop;  // given up: its answer, when it comes, is not applied
  };
  std::vector<KeyringWait> keyringWaits_;  // in the order asked
  quint64 keyringCalls_ = 0;
  // The token read at start was applied; later reads that find one follow it up themselves.
  bool firstReadApplied_ = false;
  std::vector<std::shared_ptr<QPromise<void>>> waitingForFirstRead_;
  // A pass starts only once its token's save is decided.
  int savesPending_ = 0;
  std::vector<std::shared_ptr<QPromise<void>>> waitingForSave_;

  bool sessionExpired_ = false;  // signed out because the service refused the token
  // Where the token adopted last came from, until something worked with it.
  std::optional<TokenSource> untried_;
};

}  // namespace vumo
