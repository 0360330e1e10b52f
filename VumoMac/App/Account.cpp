/*
 * Holds the signed-in account's token and moves it between three places: the service, a secret
 * store and the published view state. Each way in ends in signedIn, which adopts the token, queues
 * its save and then loads the name and runs a pass; signOut undoes this. Requests and store calls
 * run on worker threads, and their continuations come back to this object's thread, where the
 * members change. An answer can arrive after the person has moved on, so it is compared with the
 * token, account_, held_ or browserAttempts_ it started from, and dropped when they differ.
 */
#include "Account.h"

#include <QPromise>
#include <QTimer>
#include <QUrlQuery>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>

#include "AccountText.h"
#include "AppKeys.h"
#include "PlatformTexts.h"
#include "vumo/Config.h"

namespace vumo {

namespace {

const std::string sessionExpiredKey{AppKeys::sessionExpired};

// No text stays no text, so "nothing stored" is not confused with an empty string.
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
const QString accountUncheckedText =
    QStringLiteral("Não foi possível verificar a conta devolvida pelo navegador. ");

}  // namespace

// The e-mail case leaves the switch for the last return, which also gives the function a value
// after the switch.
QString Account::refusedTokenText(TokenSource source) {
  switch (source) {
    case TokenSource::pasted:
      return QStringLiteral("O Vumo não aceitou este token. Copie-o de novo da página Tempo de tela.");
    case TokenSource::browser:
      return accountRefusedText;
    case TokenSource::email:
      break;
  }
  return QStringLiteral("O Vumo não aceitou a entrada com e-mail e senha. Entre de novo.");
}

const QString Account::answeredTwiceText = QStringLiteral(
    "O navegador devolveu mais de uma conta; por segurança, nenhuma foi usada. Entre de novo.");

const QString Account::tokenNotKeptText = QStringLiteral(
    "O chaveiro não guardou o token: o Vumo fica conectado até ser fechado e, na próxima vez que abrir, "
    "vai pedir para entrar de novo.");

const QString Account::browserSignInExpiredText =
    QStringLiteral("O login pelo navegador expirou depois de 10 minutos. Tente de novo.");

const QString Account::browserUnavailableText = QStringLiteral(
    "Não foi possível abrir o navegador. Verifique se há um navegador padrão e tente de novo.");

const QString Account::noAccountText = QStringLiteral("O login não devolveu a conta. Tente de novo.");

Account::Account(Services services, PublishedState& published, QObject* parent)
    : QObject(parent), services_(std::move(services)), published_(published) {
  keyring_.setMaxThreadCount(1);
  // The store may announce changes that matter to nobody; storeChanged decides whether one is
  // worth a read.
  connect(services_.tokenStore.get(), &TokenStore::changed, this, &Account::storeChanged);
  // An expiry of an earlier run stands until a token comes.
  sessionExpired_ = services_.state->get(sessionExpiredKey) == UserDefaults::Value(true);
  // A reason already published is left in place.
  if (sessionExpired_ && !current().lastError) setLastError(expiredSessionText());

  browserExpiry_ = new QTimer(this);
  browserExpiry_->setObjectName(QStringLiteral("browserSignInExpiry"));
  browserExpiry_->setSingleShot(true);
  browserExpiry_->setInterval(services_.browserSignInExpiry);
  connect(browserExpiry_, &QTimer::timeout, this, [this] {
    if (current().waitingForBrowser) endBrowserWait(browserSignInExpiredText);
  });
}

// Waits up to keyringPatience for queued calls to finish. After that every remaining call is asked
// to stop, queued ones included, and the pool's own destructor still waits for its thread. The
// calls hold their own reference to the store, so it outlives them.
Account::~Account() {
  if (!keyring_.waitForDone(int(services_.keyringPatience.count()))) {
    for (KeyringWait& wait : keyringWaits_) wait.stop.request_stop();
  }
}

void Account::setPasses(Passes passes) { passes_ = std::move(passes); }

QFuture<void> Account::start() { return readStoredToken(); }

// Ready at once after the first applied read, otherwise a promise that readStoredToken finishes. A
// read that was given up is not applied, so it leaves these promises waiting for the next one.
QFuture<void> Account::firstRead() {
  if (firstReadApplied_) return QtFuture::makeReadyFuture();
  auto waiter = std::make_shared<QPromise<void>>();
  waiter->start();
  waitingForFirstRead_.push_back(waiter);
  return waiter->future();
}

QFuture<void> Account::saved() {
  if (savesPending_ == 0) return QtFuture::makeReadyFuture();
  auto waiter = std::make_shared<QPromise<void>>();
  waiter->start();
  waitingForSave_.push_back(waiter);
  return waiter->future();
}

const std::optional<QString>& Account::token() const { return token_; }

// Each call builds a new client with its own copy of the token, so a request already running is
// not touched when token_ changes.
VumoAPI Account::client(const std::optional<QString>& withToken) const {
  std::optional<std::string> bearer;
  if (withToken) {
    bearer = withToken->toStdString();
  }
  VumoAPI api(services_.baseURL, std::move(bearer), std::string(userAgent));
  api.transport = services_.transport;
  return api;
}

QUrl Account::webSignInURL() const {
  return QUrl(QString::fromStdString(client(std::nullopt).googleLoginURL()));
}

std::optional<QString> Account::dashboardURL() const {
  if (!token_) return std::nullopt;
  const auto url = client(token_).dashboardURL();
  if (!url) return std::nullopt;
  return QString::fromStdString(*url);
}

void Account::setLastError(std::optional<QString> text) {
  change([&](ViewState& view) { view.lastError = text; });
}

// Kept until the next sign-in, so a restart still says why the person is signed out.
void Account::setSessionExpired(bool expired) {
  if (sessionExpired_ == expired) return;
  sessionExpired_ = expired;
  if (expired) {
    services_.state->set(sessionExpiredKey, true);
  } else {
    services_.state->remove(sessionExpiredKey);
  }
}

bool Account::expired() const { return sessionExpired_; }

// Hands the origin out once. A second call gets nothing, so one new token is reported as refused
// only once.
std::optional<Account::TokenSource> Account::takeUntried() { return std::exchange(untried_, std::nullopt); }

void Account::tokenWorked() { untried_.reset(); }

// signOut leaves the flag as it is; only signedIn clears it.
void Account::sessionExpired() {
  setSessionExpired(true);
  signOut();
}

// Age counts from when a call was asked, so time spent queued behind a stuck call counts too. With
// a patience of 5000 ms, a read asked at 0 s and a save asked at 1 s, this turns true at 5 s
// because of the read.
bool Account::keyringWaitedTooLong() const {
  const auto now = std::chrono::steady_clock::now();
  return std::any_of(keyringWaits_.begin(), keyringWaits_.end(),
                     [&](const KeyringWait& wait) { return now - wait.asked >= services_.keyringPatience; });
}

QFuture<void> Account::loadAccount() {
  if (!token_) {
    return QtFuture::makeReadyFuture();
  }
  std::optional<QString> requestToken = token_;
  VumoAPI api = client(requestToken);
  auto request = QtConcurrent::run([api] { return api.whoAmI(); });
  return request.then(
      this, [this, requestToken](Expected<std::optional<VumoAPI::User>, VumoAPI::APIError> summary) {
        // An answer about a token the user has since replaced says nothing about the current account.
        if (token_ != requestToken) {
          return;
        }
        if (!summary) {
          // Other failures, such as no network, say nothing about the token: the person stays
          // signed in and untried_ keeps its value for the next answer.
          if (summary.error().kind != VumoAPI::APIError::Case::unauthorized) return;
          // Taken out before newTokenRefused runs, since the signOut in there clears untried_.
          if (const auto untried = std::exchange(untried_, std::nullopt)) {
            services_.log(QStringLiteral("conta: ") + refusedTokenText(*untried));
            newTokenRefused(*untried);
          } else {
            const QString text = QString::fromStdString(summary.error().errorDescription());
            services_.log(QStringLiteral("conta: ") + text);
            setSessionExpired(true);
            setLastError(text);
            signOut();
          }
          return;
        }
        untried_.reset();
        if (const auto& user = *summary) {
          change([&](ViewState& view) { view.accountName = shownName(*user); });
        }
        // The service knew the token but gave no name to show. A name set earlier, for example by
        // signIn, is kept.
        if (!current().accountName) {
          change([](ViewState& view) { view.accountName = QStringLiteral("conectado"); });
        }
      });
}

// The steps are ordered. Moving account_ on makes answers to earlier reads and saves stale, and
// token_ must be set before keepToken, which copies it. The returned future ends after the name
// and the pass, not after the save.
QFuture<void> Account::signedIn(const QString& token, TokenSource source) {
  forgetPendingAccount();
  untried_ = source;
  ++account_;
  setSessionExpired(false);
  // Saving into a locked store would prompt for it: the store is asked to
  // unlock instead, and the token is kept once it is.
  const bool locked = current().keyringLocked();
  token_ = token;
  change([&](ViewState& view) {
    // Assumes the save will work when the store is open; keepToken's answer corrects it if the
    // store refuses.
    view.tokenKept = !locked;
    view.signedIn = true;
    view.lastError.reset();
  });
  if (locked) {
    services_.log(QStringLiteral("chaveiro: ") + tokenNotKeptText);
    unlockKeyring();
  } else {
    keepToken(true);
  }
  passes_.refreshPhase();
  auto follow = std::make_shared<QPromise<void>>();
  follow->start();
  // Runs on the next turn of the event loop, so the caller gets its future before the name is
  // asked for.
  QTimer::singleShot(0, this, [this, follow] {
    loadAccount().then(this,
                       [this, follow] { passes_.syncIfReady().then(this, [follow] { follow->finish(); }); });
  });
  return follow->future();
}

// Only the service's answer is awaited: the future signedIn returns is let go, so the name and the
// pass may still be running when this one is done.
QFuture<std::optional<VumoAPI::Error>> Account::signIn(const QString& email, const QString& password) {
  VumoAPI api = client(std::nullopt);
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
        // Written even when there is no name, so the previous account's name does not stay beside
        // the new token.
        change([&](ViewState& view) { view.accountName = name; });
        signedIn(QString::fromStdString(session->token), TokenSource::email);
        return std::nullopt;
      });
}

// --- Browser sign-in ---

void Account::startBrowserSignIn() {
  // The answer before this one is no longer anyone's question.
  callbackTaken_ = false;
  const quint64 attempt = ++browserAttempts_;
  const QUrl start = webSignInURL();
  if (!start.isValid()) {
    endBrowserWait(browserUnavailableText);
    return;
  }
  QFuture<bool> opening = services_.workspace->openInBrowser(start);
  // An opener may answer at once. A future that finished without a result counts as a failure, and
  // resultCount is tested first because result() needs one to return.
  if (opening.isFinished() && !(opening.resultCount() > 0 && opening.result())) {
    endBrowserWait(browserUnavailableText);
    return;
  }
  // A browser that turns out not to start ends this sign-in, not a later one.
  opening.then(this, [this, attempt](bool opened) {
    if (!opened && current().waitingForBrowser && browserAttempts_ == attempt) {
      endBrowserWait(browserUnavailableText);
    }
  });
  // Starting a running timer restarts it, so a second sign-in gets the whole expiry and not the
  // rest of the first one's.
  browserExpiry_->start();
  change([](ViewState& view) { view.waitingForBrowser = true; });
}

void Account::cancelBrowserSignIn() {
  if (current().waitingForBrowser) endBrowserWait(std::nullopt);
}

// Without a reason lastError is left alone, so an earlier message survives a cancel.
void Account::endBrowserWait(std::optional<QString> reason) {
  browserExpiry_->stop();
  change([&](ViewState& view) {
    view.waitingForBrowser = false;
    if (reason) view.lastError = std::move(reason);
  });
}

// Works in three states. While a sign-in waits, the callback ends the wait and its token goes to
// confirmAccount. The next callback after that is taken as a second answer and clears
// callbackTaken_. Otherwise the address is not taken and nothing changes.
bool Account::openCallback(const QUrl& callback) {
  const QString scheme = QString::fromUtf8(callbackScheme.data(), qsizetype(callbackScheme.size()));
  if (!callback.isValid() || callback.scheme().compare(scheme, Qt::CaseInsensitive) != 0) {
    return false;
  }
  if (current().waitingForBrowser) {
    endBrowserWait(std::nullopt);
    callbackTaken_ = true;
    if (const auto token = tokenFromCallback(callback)) {
      confirmAccount(*token);
    } else {
      setLastError(noAccountText);
    }
    return true;
  }
  if (std::exchange(callbackTaken_, false)) {
    dropPendingAccount(answeredTwiceText);
    return true;
  }
  return false;
}

// A query of "x=1&token=a%2Fb&token=c" gives "a/b". With "token=&token=c" the first item is empty,
// so the result is none and "c" is not tried.
std::optional<QString> Account::tokenFromCallback(const QUrl& callback) {
  if (!callback.isValid() || !callback.hasQuery()) return std::nullopt;
  const QUrlQuery query(callback);
  for (const auto& [name, value] : query.queryItems(QUrl::FullyDecoded)) {
    if (name != QLatin1String("token")) continue;
    if (value.isEmpty()) return std::nullopt;
    return value;
  }
  return std::nullopt;
}

QFuture<void> Account::confirmAccount(const QString& token) {
  // startBrowserSignIn does not clear a held token. If the person has not yet answered about an
  // earlier one, a new token counts as a second answer and both are dropped.
  if (heldToken_) {
    dropPendingAccount(answeredTwiceText);
    return QtFuture::makeReadyFuture();
  }
  heldToken_ = token;
  const quint64 held = ++held_;
  setLastError(std::nullopt);
  // The question is published before the service answers; checked is set only with the answer, and
  // usePendingAccount does nothing until then.
  change([&](ViewState& view) { view.pendingAccount = std::optional<PendingAccount>(PendingAccount{}); });
  VumoAPI api = client(token);
  auto request = QtConcurrent::run([api] { return api.whoAmI(); });
  return request.then(this, [this, held](Expected<std::optional<VumoAPI::User>, VumoAPI::APIError> summary) {
    // Say held_ is 1 for this token. Forgetting it makes 2 and holding another makes 3, so the
    // late answer for 1 is dropped even though a token is held again.
    if (held != held_ || !heldToken_) {
      return;
    }
    // A token that could not be checked is dropped like a refused one; only the text differs.
    if (!summary) {
      dropPendingAccount(summary.error().kind == VumoAPI::APIError::Case::unauthorized
                             ? accountRefusedText
                             : accountUncheckedText +
                                   QString::fromStdString(summary.error().errorDescription()));
      return;
    }
    PendingAccount account;
    account.checked = true;
    // With no user in the answer the account is still checked, only without name and e-mail, and
    // the person can still accept it.
    if (const auto& user = *summary) {
      account.name = AccountText::name(user->name);
      account.email = AccountText::email(user->email);
    }
    change([&](ViewState& view) { view.pendingAccount = std::optional<PendingAccount>(account); });
  });
}

QFuture<void> Account::usePendingAccount() {
  if (!heldToken_ || !current().pendingAccount || !current().pendingAccount->checked) {
    return QtFuture::makeReadyFuture();
  }
  // Copied first, because forgetPendingAccount clears both the token and the published question.
  const QString token = *heldToken_;
  const PendingAccount account = *current().pendingAccount;
  forgetPendingAccount();
  change([&](ViewState& view) { view.accountName = account.name ? account.name : account.email; });
  return signedIn(token, TokenSource::browser);
}

void Account::forgetPendingAccount() { dropPendingAccount(std::nullopt); }

// Does nothing, and leaves the reason unsaid, when neither a token nor a question is there.
// Otherwise held_ moves on, which also makes the running whoAmI answer stale.
void Account::dropPendingAccount(std::optional<QString> reason) {
  if (!heldToken_ && !current().pendingAccount) {
    return;
  }
  heldToken_.reset();
  ++held_;
  change([&](ViewState& view) { view.pendingAccount = std::optional<PendingAccount>(); });
  if (reason) {
    setLastError(std::move(reason));
  }
}

// The message is published before signOut, which does not touch lastError, so it is still there
// once the person is signed out.
void Account::newTokenRefused(TokenSource source) {
  change([&](ViewState& view) {
    view.lastError = refusedTokenText(source);
    view.refusedToken = source;
  });
  signOut();
}

// The delete is queued even if no token was ever kept; one thread runs the store's calls, so it
// lands after any save still queued. account_ moves on first, so the answers to those earlier
// calls no longer change the view.
void Account::signOut() {
  untried_.reset();
  ++account_;
  removeStoredToken();
  {
    // Said once: the account and what the passes knew of it go together.
    const PublishedState::Hold hold = published_.hold();
    passes_.forget();
    token_.reset();
    change([](ViewState& view) {
      view.tokenKept = true;  // nothing left to keep
      view.signedIn = false;
      view.accountName.reset();
    });
  }
  // Asked only after the block has released its hold and the token is gone, so the phase is worked
  // out for a signed-out account.
  passes_.refreshPhase();
}

// --- Secret store ---

namespace {

// An answer without a token still means the store is available. Any failure other than locked
// counts as no service.
Account::Keyring keyringOf(const TokenStore::Loaded& loaded) {
  if (loaded) {
    return Account::Keyring::available;
  }
  return loaded.error() == TokenStore::Failure::locked ? Account::Keyring::locked
                                                       : Account::Keyring::noService;
}

}  // namespace

// Runs work on the store's thread and apply on this object's thread, with a KeyringWait as the
// record in between. The future is done once apply has run, or once the answer of a call that was
// given up has come and been ignored. work gets a stop token and must not touch this object's
// members.
template <typename Work, typename Apply>
QFuture<void> Account::onKeyring(KeyringCall call, Work work, Apply apply) {
  using Answer = std::invoke_result_t<Work, TokenStore&, std::stop_token>;
  const quint64 id = ++keyringCalls_;
  keyringWaits_.push_back({id, call, std::chrono::steady_clock::now(), {}});
  const std::stop_token stop = keyringWaits_.back().stop.get_token();
  if (call == KeyringCall::saving) ++savesPending_;
  change([&](ViewState& view) { view.keyringCall = call; });
  // Checks again after the patience has passed. If the call has answered by then and no other is
  // overdue, the view stays not silent.
  QTimer::singleShot(services_.keyringPatience, this, [this] {
    change([&](ViewState& view) { view.keyringSilent = keyringWaitedTooLong(); });
  });
  auto answer =
      QtConcurrent::run(&keyring_, [store = services_.tokenStore, work, stop] { return work(*store, stop); });
  return answer.then(this, [this, id, call, apply](Answer result) {
    // Searched by id because positions shift as older entries go. An entry is erased only here, by
    // its own answer, so the search finds it.
    auto wait = std::find_if(keyringWaits_.begin(), keyringWaits_.end(),
                             [id](const KeyringWait& each) { return each.id == id; });
    const bool givenUp = wait->stop.stop_requested();
    keyringWaits_.erase(wait);
    // Counted down for a save that was given up too, or saved() would wait forever. When
    // retryKeyring repeats a save the count goes from 1 to 2 first, then back to 1 with the old
    // answer, so the waiters stay until the new save is decided.
    if (call == KeyringCall::saving && --savesPending_ == 0) {
      for (const auto& waiter : std::exchange(waitingForSave_, {})) waiter->finish();
    }
    change([&](ViewState& view) {
      view.keyringCall = keyringWaits_.empty() ? KeyringCall::none : keyringWaits_.back().call;
      view.keyringSilent = keyringWaitedTooLong();
    });
    // The record is cleared either way, but a late answer must not overwrite what a retry has
    // asked since.
    if (!givenUp) apply(result);
  });
}

// Applies one read according to what the run holds by then: a token not kept yet is saved, a
// stored one is adopted if nobody signed in or out meanwhile, and a store just found locked is
// asked to unlock.
QFuture<void> Account::readStoredToken() {
  const quint64 account = account_;
  return onKeyring(
      KeyringCall::reading,
      [](TokenStore& store, std::stop_token stop) { return store.load(std::move(stop)); },
      [this, account](const TokenStore::Loaded& loaded) {
        const Keyring before = current().keyring;
        const bool first = !std::exchange(firstReadApplied_, true);
        if (first) {
          // Put off to the next turn, so that whoever waits finds token_ and signedIn already set
          // by the rest of this answer.
          QTimer::singleShot(0, this, [this] {
            for (const auto& waiter : std::exchange(waitingForFirstRead_, {})) waiter->finish();
          });
        }
        setKeyring(keyringOf(loaded));
        if (token_) {
          // Only a token this run could not keep waits for the store.
          if (!current().tokenKept && current().keyring == Keyring::available) keepToken(false);
        } else if (account == account_ && loaded && *loaded) {
          // Read as the person left it: a sign-in or sign-out since then stands.
          token_ = toQString(*loaded);
          change([](ViewState& view) { view.signedIn = true; });
          if (!first) {
            if (before != Keyring::available) services_.log(QStringLiteral("chaveiro: destrancado"));
            passes_.refreshPhase();
            loadAccount().then(this, [this] { passes_.syncIfReady(); });
          }
          return;
        }
        // Prompts only on the change to locked. unlockKeyring ends in another read, and if the
        // person dismissed the prompt that read finds locked both before and after, so it does not
        // prompt again.
        if (current().keyring == Keyring::locked && before != Keyring::locked) {
          unlockKeyring();
        }
      });
}

// Needs a token: token_ is dereferenced without a test, so callers make sure there is one. The
// text is copied here, and a later sign-out cannot change what the queued save writes.
QFuture<void> Account::keepToken(bool logRefusal) {
  const quint64 account = account_;
  return onKeyring(
      KeyringCall::saving,
      [token = token_->toStdString()](TokenStore& store, std::stop_token stop) {
        return store.save(token, std::move(stop));
      },
      [this, account, logRefusal](bool kept) {
        // The person signed out or in again meanwhile: what the view says is theirs.
        if (account != account_) return;
        if (!kept && logRefusal) services_.log(QStringLiteral("chaveiro: ") + tokenNotKeptText);
        change([&](ViewState& view) { view.tokenKept = kept; });
      });
}

QFuture<void> Account::removeStoredToken() {
  return onKeyring(
      KeyringCall::removing,
      [](TokenStore& store, std::stop_token stop) {
        store.remove(std::move(stop));
        // onKeyring hands the answer to apply, so the work has to return some value; this one is
        // ignored.
        return true;
      },
      [](bool) {});
}

// Logs only when the state changes, so repeated reads of a locked store leave one line.
void Account::setKeyring(Keyring keyring) {
  if (current().keyring == keyring) {
    return;
  }
  if (keyring == Keyring::locked) {
    services_.log(QStringLiteral("chaveiro: ") + PlatformTexts::keyringLocked());
  } else if (keyring == Keyring::noService) {
    services_.log(QStringLiteral("chaveiro: ") + PlatformTexts::noKeyring());
  }
  change([&](ViewState& view) { view.keyring = keyring; });
}

QFuture<void> Account::storeChanged() {
  // Only a token still to be read, or one this run could not keep, waits for the store.
  const ViewState& view = current();
  // Signed in with the token kept, or signed out with the store available, means nothing to do.
  // Signed in with tokenKept false leads to a read that then saves; signed out with the store
  // locked leads to a read that may find the token.
  if (view.signedIn ? view.tokenKept : view.keyring == Keyring::available) {
    return QtFuture::makeReadyFuture();
  }
  return readStoredToken();
}

QFuture<void> Account::unlockKeyring() {
  // One prompt at a time: a second request while the first is open returns at once.
  if (current().keyring != Keyring::locked || current().unlockingKeyring) {
    return QtFuture::makeReadyFuture();
  }
  change([](ViewState& view) { view.unlockingKeyring = true; });
  // The continuation itself returns a future. unwrap joins the two, so the result is done only
  // after the read that follows the prompt.
  return services_.tokenStore->unlock()
      .then(this,
            [this](bool) {
              change([](ViewState& view) { view.unlockingKeyring = false; });
              // The store's signal may come before or after this answer, or not at all.
              return storeChanged();
            })
      .unwrap();
}

QFuture<void> Account::retryKeyring() {
  // What waits is given up (a prompt nobody can see is dismissed) and asked
  // again in the same order: the newest write, which holds the person's
  // last word whatever came before it, then a read if one waited.
  std::optional<KeyringCall> write;
  bool read = false;
  for (KeyringWait& wait : keyringWaits_) {
    // Waits given up by an earlier retry are skipped, or their calls would be asked again. With a
    // save, a delete and a read waiting, write ends as the delete and read is true: the delete is
    // queued, then the read, and the save is not repeated.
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
    // keepToken needs token_, which is why the save below is repeated only while there is one.
    again = removeStoredToken();
  } else if (write == KeyringCall::saving && token_) {
    again = keepToken(true);
  }
  // The read replaces the write's future. Both use the same single thread and the read is queued
  // second, so its end also covers the write.
  if (read) again = readStoredToken();
  return again;
}

}  // namespace vumo

#include "moc_Account.cpp"
