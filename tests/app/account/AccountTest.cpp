// The account: the three ways in, the expired and the refused token, the
// account's name, the sign-out, and the secret store that keeps the token
// (its thread, its patience, a locked or missing keyring), through the
// model the views use and, for what it asks of the passes, on its own.
#include <sys/resource.h>

#include <QDBusConnection>
#include <QMetaEnum>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <semaphore>

#include "Account.h"
#include "AppModel.h"
#include "Log.h"
#include "ModelInputs.h"
#include "ModelTestHelpers.h"
#include "PublishedState.h"
#include "ServiceRig.h"
#include "TestHelpers.h"
#include "ViewState.h"
#include "linux/AutostartLoginItem.h"
#include "linux/LogindWake.h"
#include "linux/NetworkManagerReachability.h"
#include "vumo/ScreenTime.h"
#include "vumo/SyncState.h"

using namespace vumo;
using vumo::test::ModelInputs;
using vumo::test::readFile;
using vumo::test::ServiceRig;
using vumo::test::waitFor;
using Phase = AppModel::Phase;
using Keyring = AppModel::Keyring;
using json = nlohmann::json;

using vumo::test::action;
using vumo::test::CountedState;
using vumo::test::dayKey;
using vumo::test::expiredText;
using vumo::test::logLines;
using vumo::test::now;
using vumo::test::nowStamp;
using vumo::test::Plan;
using vumo::test::planFor;
using vumo::test::PoolBlocker;
using vumo::test::sentMessage;
using vumo::test::started;
using vumo::test::text;

class AccountTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase() { QVERIFY2(service.running(), "the devservice did not start"); }

  void init() { service.admin("reset"); }

  // --- The account on its own ---

  // What the account asks of the passes, and only that: a new account has
  // its phase found and a pass run after its name; a sign-out has the
  // passes forget it, said in one change with the account's own fields.
  void theAccountAsksThePassesOnly() {
    ModelInputs inputs;
    PublishedState published;
    Account account({inputs.tokenStore, inputs.workspace, inputs.state, inputs.baseURL,
                     inputs.services().transport, [](const QString&) {}},
                    published);
    QStringList asked;
    account.setPasses({[&] {
                         asked << "phase";
                         return QtFuture::makeReadyFuture();
                       },
                       [&] {
                         asked << "pass";
                         return QtFuture::makeReadyFuture();
                       },
                       [&] {
                         asked << "forget";
                         published.change([](ViewState& view) { view.lastRun.reset(); });
                       }});
    QVERIFY(waitFor(account.start()));
    QVERIFY(!published.get().signedIn);
    QVERIFY(asked.isEmpty());

    QVERIFY(waitFor(account.signedIn(QStringLiteral("tok"))));
    QCOMPARE(asked, (QStringList{"phase", "pass"}));
    QCOMPARE(account.token(), std::optional(QStringLiteral("tok")));
    QTRY_COMPARE(inputs.storedToken(), std::optional<std::string>("tok"));

    published.change([](ViewState& view) { view.lastRun = now; });
    QList<ViewState> said;
    connect(&published, &PublishedState::changed, this, [&] { said.append(published.get()); });
    asked.clear();
    account.signOut();
    QCOMPARE(asked, (QStringList{"forget", "phase"}));
    QVERIFY(!said.isEmpty());
    for (const ViewState& state : said) QCOMPARE(state.signedIn, state.lastRun.has_value());
    QVERIFY(!said.last().signedIn);
    QCOMPARE(account.token(), std::nullopt);
    QTRY_COMPARE(inputs.storedToken(), std::nullopt);
  }

  // --- Expired tokens ---

  void anExpiredTokenFoundAtStart() {
    ModelInputs inputs(service.origin());
    std::string token = service.tokenFor(ServiceRig::ana);
    inputs.storeToken(token);
    test::writePhone(inputs.home(), now, 3);
    service.admin("expire", {{"token", token}});
    auto model = started(inputs);
    QCOMPARE(model->state().lastError, expiredText);
    QVERIFY(!model->state().signedIn);
    QTRY_VERIFY(!inputs.storedToken().has_value());  // removed on the keyring's thread
    QCOMPARE(model->state().phase, Phase::signedOut);
    QVERIFY(!model->state().lastRun.has_value());
    QVERIFY(!SyncState(*inputs.state).lastRun().has_value());
    // The expiry is in the log, as one found by a pass is.
    QCOMPARE(logLines(inputs), (QList<QByteArray>{nowStamp + "conta: " + expiredText.toUtf8()}));
    QVERIFY(service.daysReceived(ServiceRig::ana).empty());

    // Started again before signing in, the agent still says why it is signed out.
    model.reset();
    inputs.reopenStores();
    model = started(inputs);
    QCOMPARE(model->state().phase, Phase::signedOut);
    QCOMPARE(model->state().lastError, expiredText);
    QCOMPARE(model->state().attention, AppModel::Attention::sessionExpired);
    QCOMPARE(logLines(inputs).size(), 1);

    // Once signed in again, a later start says nothing of it.
    QVERIFY(waitFor(model->signedIn(QString::fromStdString(service.tokenFor(ServiceRig::ana)))));
    model->signOut();
    model.reset();
    inputs.reopenStores();
    model = started(inputs);
    QVERIFY(!model->state().lastError.has_value());
    QCOMPARE(model->state().attention, AppModel::Attention::none);
  }

  // A token refused before anything worked with it was never a session: it
  // is said as refused, for where it came from, and nobody is alerted. One
  // that worked and is refused later is the expired session.
  void aNewTokenRefusedIsNoExpiredSession_data() {
    QTest::addColumn<QString>("source");     // pasted, email, browser
    QTest::addColumn<QString>("refusedBy");  // summary, pass (after a summary that failed), later (summary)
    QTest::addColumn<QString>("error");      // what the model says
    QTest::addColumn<int>("refusedToken");   // the source the view reads; -1: none
    QTest::addColumn<bool>("attention");     // the session expired is told
    const QString pasted = "O Vumo não aceitou este token. Copie-o de novo da página Tempo de tela.";
    using Source = AppModel::TokenSource;
    QTest::newRow("pasted, refused by the summary") << "pasted"
                                                    << "summary" << pasted << int(Source::pasted) << false;
    QTest::newRow("pasted, refused by the first pass") << "pasted"
                                                       << "pass" << pasted << int(Source::pasted) << false;
    QTest::newRow("e-mail sign-in, refused by the summary")
        << "email"
        << "summary"
        << "O Vumo não aceitou a entrada com e-mail e senha. Entre de novo." << int(Source::email) << false;
    QTest::newRow("browser account, refused once confirmed")
        << "browser"
        << "summary"
        << "O Vumo não reconheceu a conta devolvida pelo navegador; nada foi guardado. Entre de novo."
        << int(Source::browser) << false;
    QTest::newRow("pasted, worked, refused later") << "pasted"
                                                   << "later" << expiredText << -1 << true;
  }

  void aNewTokenRefusedIsNoExpiredSession() {
    QFETCH(QString, source);
    QFETCH(QString, refusedBy);
    QFETCH(QString, error);
    QFETCH(int, refusedToken);
    QFETCH(bool, attention);
    ModelInputs inputs(service.origin());
    test::writePhone(inputs.home(), now, 3);
    auto model = started(inputs);
    bool alerted = false;
    connect(model.get(), &AppModel::stateChanged, this,
            [&] { alerted = alerted || model->state().attention != AppModel::Attention::none; });
    const nlohmann::json summary = {{"method", "GET"}, {"path", "/api/mobile/summary"}};
    const nlohmann::json upload = {{"method", "POST"}, {"path", "/api/usage"}, {"status", 401}};
    auto fault = [](nlohmann::json fault, nlohmann::json more) {
      fault.update(more);
      return fault;
    };
    if (refusedBy == "summary") {
      // The browser's account is asked about first, which the service answers.
      service.admin("fail", fault(summary, {{"status", 401}, {"after", source == "browser" ? 1 : 0}}));
    } else if (refusedBy == "pass") {
      service.admin("fail", fault(summary, {{"status", 503}}));
      service.admin("fail", upload);
    }
    const QString token = QString::fromStdString(service.tokenFor(ServiceRig::ana));
    if (source == "pasted") {
      QVERIFY(waitFor(model->signedIn(token, AppModel::TokenSource::pasted)));
    } else if (source == "email") {
      QVERIFY(waitFor(model->signIn(ServiceRig::ana, ServiceRig::password)));
      QTRY_VERIFY_WITH_TIMEOUT(!model->state().signedIn, 10000);
    } else {
      model->startBrowserSignIn();
      QVERIFY(model->openCallback(QUrl(QStringLiteral("vumoapp://auth?token=") + token)));
      QTRY_VERIFY_WITH_TIMEOUT(model->state().pendingAccount && model->state().pendingAccount->checked,
                               10000);
      QVERIFY(waitFor(model->usePendingAccount()));
    }
    if (refusedBy == "later") {
      QTRY_VERIFY_WITH_TIMEOUT(model->state().lastResult.has_value(), 10000);
      service.admin("expire", {{"token", token.toStdString()}});
      QVERIFY(waitFor(model->loadAccount()));
    }
    QVERIFY(!model->state().signedIn);
    QTRY_VERIFY(!inputs.storedToken());  // removed on the keyring's thread
    QCOMPARE(model->state().lastError, std::optional(error));
    QCOMPARE(model->state().refusedToken.has_value(), refusedToken >= 0);
    if (refusedToken >= 0) QCOMPARE(int(*model->state().refusedToken), refusedToken);
    QCOMPARE(alerted, attention);
    QCOMPARE(model->state().attention,
             attention ? AppModel::Attention::sessionExpired : AppModel::Attention::none);
    QVERIFY(logLines(inputs).last().endsWith(error.toUtf8()));
    QVERIFY(service.daysReceived(ServiceRig::ana).empty() || refusedBy == "later");
    // Anything said afterwards is no longer about that token.
    model->setLastError(text("outro erro"));
    QVERIFY(!model->state().refusedToken);
  }

  // --- Signing in and out ---

  void signInWithAWrongPassword() {
    ModelInputs inputs(service.origin());
    AppModel model(inputs.services());
    QVERIFY(waitFor(model.signIn(ServiceRig::ana, "errada")));
    QCOMPARE(model.state().lastError, text("E-mail ou senha incorretos."));
    QVERIFY(!model.state().signedIn);
    QCOMPARE(model.state().phase, Phase::signedOut);
  }

  void signIn_data() {
    QTest::addColumn<QString>("sessionAnswer");  // empty: the service's own
    QTest::addColumn<QStringList>("names");      // every accountName the model shows, in order
    QTest::newRow("with a user") << QString() << QStringList{"Ana Lima"};
    QTest::newRow("a user with only an e-mail") << R"({"token":"%1","user":{"email":"ana@example.com"}})"
                                                << QStringList{"ana@example.com", "Ana Lima"};
    // The summary then names the account.
    QTest::newRow("a token without user") << R"({"token":"%1"})" << QStringList{"Ana Lima"};
  }

  void signIn() {
    QFETCH(QString, sessionAnswer);
    QFETCH(QStringList, names);
    ModelInputs inputs(service.origin());
    auto plan = planFor(test::writePhone(inputs.home(), now, 3), now);
    if (!sessionAnswer.isEmpty()) {
      QString body = sessionAnswer.arg(QString::fromStdString(service.tokenFor(ServiceRig::ana)));
      service.admin("fail", {{"method", "POST"},
                             {"path", "/api/mobile/session"},
                             {"status", 200},
                             {"body", body.toStdString()}});
    }
    auto model = started(inputs);
    model->setLastError(text("antes"));
    QStringList shown;
    std::optional<QString> name = model->state().accountName;
    connect(model.get(), &AppModel::stateChanged, this, [&] {
      if (model->state().accountName == name) return;
      name = model->state().accountName;
      shown.append(name.value_or("(absent)"));
    });
    QVERIFY(waitFor(model->signIn(ServiceRig::ana, ServiceRig::password)));
    QVERIFY(model->state().signedIn);
    QCOMPARE(inputs.storedToken(), test::tokenInUse(*model)->toStdString());
    QVERIFY(!model->state().lastError.has_value());
    QTRY_VERIFY_WITH_TIMEOUT(model->state().phase == Phase::ready || model->state().phase == Phase::syncing,
                             10000);
    // Then the account's name and a first pass.
    QTRY_VERIFY_WITH_TIMEOUT(model->state().lastResult.has_value(), 10000);
    QCOMPARE(shown, names);
    QCOMPARE(service.daysReceived(ServiceRig::ana), plan.send);
  }

  void loadAccount_data() {
    QTest::addColumn<QString>("summary");
    QTest::addColumn<QString>("name");  // "(absent)" when there is none
    QTest::newRow("name") << R"({"user":{"name":"Ana","email":"a@x"}})"
                          << "Ana";
    QTest::newRow("e-mail only") << R"({"user":{"email":"a@x"}})"
                                 << "a@x";
    QTest::newRow("name not text") << R"({"user":{"name":7,"email":"a@x"}})"
                                   << "a@x";
    QTest::newRow("neither") << R"({"user":{}})"
                             << "conectado";
    // What the panel and the tooltip show of a name is inert text.
    QTest::newRow("name with line breaks and bidi controls")
        << R"({"user":{"name":"Ana\n\n\u202eLima\u2066\u200b","email":"a@x"}})"
        << "Ana Lima";
    QTest::newRow("name of controls only") << R"({"user":{"name":"\u202e\n\t","email":"a\u202e@x"}})"
                                           << "a@x";
    QTest::newRow("a very long name") << QStringLiteral(R"({"user":{"name":"%1"}})").arg(QString(500, u'y'))
                                      << QString(64, u'y') + QChar(0x2026);
    QTest::newRow("no user") << R"({"plan":"free"})"
                             << "conectado";
    QTest::newRow("user not an object") << R"({"user":"Ana"})"
                                        << "conectado";
    QTest::newRow("not an object") << R"([1,2])"
                                   << "conectado";
    QTest::newRow("offline") << "offline"
                             << "(absent)";
    QTest::newRow("server error") << "500"
                                  << "(absent)";
  }

  void loadAccount() {
    QFETCH(QString, summary);
    QFETCH(QString, name);
    ModelInputs inputs(summary == "offline" ? std::string("http://127.0.0.1:9") : service.origin());
    inputs.storeToken(service.tokenFor(ServiceRig::ana));
    if (summary == "500") {
      service.admin("fail",
                    {{"method", "GET"}, {"path", "/api/mobile/summary"}, {"status", 500}, {"count", -1}});
    } else if (summary != "offline") {
      service.admin("fail", {{"method", "GET"},
                             {"path", "/api/mobile/summary"},
                             {"status", 200},
                             {"count", -1},
                             {"body", summary.toStdString()}});
    }
    auto model = started(inputs);
    QCOMPARE(model->state().accountName.value_or("(absent)"), name);
    QVERIFY(!model->state().lastError.has_value());
    QVERIFY(model->state().signedIn);
  }

  // An answer about a token the user has left must not act on the new account.
  void aLateAnswerForTheOldAccountIsIgnored() {
    ModelInputs inputs(service.origin());
    std::string old = service.tokenFor(ServiceRig::ana);
    inputs.storeToken(old);
    service.admin("expire", {{"token", old}});
    service.admin("delay", {{"method", "GET"}, {"path", "/api/mobile/summary"}, {"ms", 300}});
    AppModel model(inputs.services());
    QTest::qWait(50);  // the start-up summary request is on its way
    model.signOut();
    model.signedIn(QString::fromStdString(service.tokenFor(ServiceRig::bruno)));
    QVERIFY(waitFor(model.startup()));
    QTRY_COMPARE_WITH_TIMEOUT(model.state().accountName, text("Bruno"), 10000);
    QVERIFY(model.state().signedIn);
    QVERIFY(!model.state().lastError.has_value());
  }

  // --- Secret store ---

  // A keyring locked at login holds the account: the model asks to unlock
  // it, sends nothing and deletes nothing meanwhile, and goes on by itself
  // once it is unlocked, by its prompt or from outside.
  void aLockedKeyringIsWaitedFor_data() {
    QTest::addColumn<bool>("byPrompt");
    QTest::newRow("unlocked through the prompt asked again") << true;
    QTest::newRow("unlocked from outside") << false;
  }
  void aLockedKeyringIsWaitedFor() {
    QFETCH(bool, byPrompt);
    ModelInputs inputs(service.origin());
    const std::string token = service.tokenFor(ServiceRig::ana);
    inputs.storeToken(token);
    auto plan = planFor(test::writePhone(inputs.home(), now, 3), now);
    inputs.tokenStore->failure = TokenStore::Failure::locked;
    auto model = started(inputs);
    QVERIFY(!model->state().signedIn);
    QCOMPARE(model->state().phase, Phase::signedOut);
    QCOMPARE(model->state().keyring, Keyring::locked);
    QVERIFY(model->state().keyringLocked());
    QCOMPARE(model->state().attention, AppModel::Attention::keyringLocked);
    // The store's own prompt was asked for at once, and it is still open.
    QCOMPARE(inputs.tokenStore->unlocks, 1);
    QVERIFY(model->state().unlockingKeyring);
    QVERIFY(waitFor(model->unlockKeyring()));  // one prompt at a time
    QCOMPARE(inputs.tokenStore->unlocks, 1);
    QVERIFY(logLines(inputs).contains(
        nowStamp + "chaveiro: O chaveiro está trancado. Destranque-o para o Vumo continuar."));

    // Dismissed: still locked, not signed out, and no prompt again by itself.
    inputs.tokenStore->answerUnlock(false);
    QTRY_VERIFY_WITH_TIMEOUT(!model->state().unlockingKeyring, 10000);
    QCOMPARE(model->state().keyring, Keyring::locked);
    QCOMPARE(inputs.tokenStore->unlocks, 1);
    QVERIFY(waitFor(model->syncNow()));
    model->refreshPhase();
    QCOMPARE(model->state().phase, Phase::signedOut);
    QVERIFY(service.daysReceived(ServiceRig::ana).empty());
    QCOMPARE(inputs.tokenStore->removals, 0);
    QCOMPARE(inputs.storedToken(), token);

    if (byPrompt) {
      auto asked = model->unlockKeyring();
      QCOMPARE(inputs.tokenStore->unlocks, 2);
      inputs.tokenStore->answerUnlock(true);
      QVERIFY(waitFor(asked));
    } else {
      inputs.tokenStore->become(std::nullopt);
    }
    QTRY_COMPARE(model->state().keyring, Keyring::available);
    QCOMPARE(test::tokenInUse(model), QString::fromStdString(token));
    QCOMPARE(model->state().attention, AppModel::Attention::none);
    QTRY_COMPARE_WITH_TIMEOUT(service.daysReceived(ServiceRig::ana), plan.send, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(model->state().lastResult, sentMessage(plan), 10000);
    QCOMPARE(model->state().accountName, text("Ana Lima"));
    QCOMPARE(inputs.tokenStore->saves, 0);
    QCOMPARE(inputs.tokenStore->removals, 0);
    QCOMPARE(inputs.storedToken(), token);
  }

  // With no keyring at all the model says so and asks for no unlock; a
  // sign-in holds for the run, and is kept once a keyring appears.
  void noKeyringIsSaidAndATokenIsKeptWhenOneAppears() {
    ModelInputs inputs(service.origin());
    inputs.tokenStore->failure = TokenStore::Failure::noService;
    auto model = started(inputs);
    QCOMPARE(model->state().keyring, Keyring::noService);
    QCOMPARE(model->state().phase, Phase::signedOut);
    QCOMPARE(inputs.tokenStore->unlocks, 0);
    QVERIFY(logLines(inputs).contains(
        nowStamp +
        "chaveiro: Nenhum chaveiro atende nesta sessão, então o token não fica guardado. Instale "
        "ou abra um chaveiro como o GNOME Keyring ou o Serviço Secreto do KeePassXC."));

    const std::string token = service.tokenFor(ServiceRig::ana);
    QVERIFY(waitFor(model->signedIn(QString::fromStdString(token))));
    QVERIFY(!model->state().tokenKept);
    QVERIFY(!inputs.storedToken());

    // A keyring that appears locked is asked to unlock before anything is written to it.
    inputs.tokenStore->become(TokenStore::Failure::locked);
    QTRY_COMPARE(model->state().keyring, Keyring::locked);
    QCOMPARE(inputs.tokenStore->unlocks, 1);
    QVERIFY(!model->state().tokenKept);
    inputs.tokenStore->answerUnlock(true);
    QTRY_VERIFY_WITH_TIMEOUT(model->state().tokenKept, 10000);
    QCOMPARE(model->state().keyring, Keyring::available);
    QCOMPARE(inputs.storedToken(), token);
    QCOMPARE(test::tokenInUse(model), QString::fromStdString(token));
  }

  // An empty keyring, or one unlocked while signed out, is only read again
  // when it may answer differently; a refused save is said as before.
  void aStoreThatAnswersIsNotWaitedFor() {
    ModelInputs inputs;
    auto model = started(inputs);
    QCOMPARE(model->state().keyring, Keyring::available);
    QSignalSpy token(model.get(), &AppModel::stateChanged);
    inputs.tokenStore->token = "a token stored behind the agent's back";
    inputs.tokenStore->become(std::nullopt);
    QVERIFY(!model->state().signedIn);
    QCOMPARE(token.count(), 0);
    QCOMPARE(inputs.tokenStore->unlocks, 0);

    inputs.tokenStore->token.reset();
    inputs.tokenStore->refuses = true;
    model->signedIn(QStringLiteral("t"));
    QTRY_VERIFY(!model->state().tokenKept);
    QCOMPARE(logLines(inputs).last(), nowStamp + "chaveiro: " + Account::tokenNotKeptText.toUtf8());
  }

  // The store's calls run on a thread of their own, in the order asked, so
  // its answers, however late, leave what the person did last: a token read
  // at start never replaces a sign-in or undoes a sign-out made meanwhile.
  // Asked again while the store waits, the calls are given up and the last
  // word asked anew.
  void keyringCallsGoInTheOrderAsked_data() {
    QTest::addColumn<bool>("heldFromStart");  // else held once started
    QTest::addColumn<bool>("askedAgain");
    QTest::addColumn<QStringList>("actions");  // "in <token>" or "out"
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<QString>("kept");  // empty: none
    QTest::newRow("signed in, then out at once") << false << false << QStringList{"in new", "out"}
                                                 << QStringList{"load", "save new", "remove"} << QString();
    QTest::newRow("signed out, then in at once") << false << false << QStringList{"out", "in new"}
                                                 << QStringList{"load", "remove", "save new"} << "new";
    QTest::newRow("signed in while the start's read waits")
        << true << false << QStringList{"in new"} << QStringList{"load", "save new"} << "new";
    QTest::newRow("signed out while the start's read waits")
        << true << false << QStringList{"out"} << QStringList{"load", "remove"} << QString();
    QTest::newRow("signed in, then out, asked again")
        << false << true << QStringList{"in new", "out"}
        << QStringList{"load", "save new (stopped)", "remove (stopped)", "remove"} << QString();
    QTest::newRow("signed out, then in, asked again")
        << false << true << QStringList{"out", "in new"}
        << QStringList{"load", "remove (stopped)", "save new (stopped)", "save new"} << "new";
  }
  void keyringCallsGoInTheOrderAsked() {
    QFETCH(bool, heldFromStart);
    QFETCH(bool, askedAgain);
    QFETCH(QStringList, actions);
    QFETCH(QStringList, calls);
    QFETCH(QString, kept);
    ModelInputs inputs;
    inputs.storeToken("old");
    if (heldFromStart) inputs.tokenStore->hold();
    AppModel model(inputs.services());
    if (!heldFromStart) {
      QVERIFY(waitFor(model.startup()));
      QCOMPARE(test::tokenInUse(model), text("old"));
      inputs.tokenStore->hold();
    }
    for (const QString& action : actions) {
      if (action == "out") {
        model.signOut();
      } else {
        model.signedIn(action.mid(3));
      }
    }
    // Nothing has answered yet, and the state says what it waits for.
    QTRY_COMPARE(model.state().keyringCall, action(actions.last()));
    if (askedAgain) {
      model.retryKeyring();
      QTRY_COMPARE(inputs.tokenStore->calls().size(), calls.size() - 1);
      QCOMPARE(model.state().keyringCall, action(actions.last()));
    }
    inputs.tokenStore->release();
    QTRY_COMPARE(model.state().keyringCall, AppModel::KeyringCall::none);
    QVERIFY(waitFor(model.startup()));
    QCOMPARE(inputs.tokenStore->calls(), calls);
    const auto expected = kept.isEmpty() ? std::nullopt : std::optional(kept);
    QCOMPARE(inputs.storedToken(), expected ? std::optional(expected->toStdString()) : std::nullopt);
    QCOMPARE(test::tokenInUse(model), expected);
    QVERIFY(model.state().tokenKept);
    QCOMPARE(inputs.tokenStore->callsOnMainThread.load(), 0);
  }

  // A store that has not answered within the model's patience is said, the
  // first phase is published without it (the setup window is not held
  // back), and the person may ask again: the waiting call is given up.
  void aSilentKeyringIsSaidAndAskedAgain() {
    ModelInputs inputs;
    inputs.storeToken("kept");
    inputs.tokenStore->hold();
    auto services = inputs.services();
    services.keyringPatience = std::chrono::milliseconds(100);
    AppModel model(std::move(services));
    QCOMPARE(model.state().keyringCall, AppModel::KeyringCall::reading);
    QVERIFY(!model.state().keyringSilent);
    QVERIFY(waitFor(model.firstPhase()));
    QCOMPARE(model.state().phase, Phase::signedOut);
    QTRY_VERIFY(model.state().keyringSilent);
    auto again = model.retryKeyring();
    QTRY_COMPARE(inputs.tokenStore->calls(), QStringList{"load (stopped)"});
    QVERIFY(!again.isFinished());
    QCOMPARE(model.state().keyringCall, AppModel::KeyringCall::reading);
    inputs.tokenStore->release();
    QVERIFY(waitFor(again));
    QVERIFY(waitFor(model.startup()));
    QCOMPARE(test::tokenInUse(model), text("kept"));
    QVERIFY(!model.state().keyringSilent);
    QCOMPARE(model.state().keyringCall, AppModel::KeyringCall::none);
    QCOMPARE(inputs.tokenStore->calls(), (QStringList{"load (stopped)", "load"}));
  }

  // The windows get the addresses they need from the model, and the token
  // only inside the dashboard's, which goes to its helper; the state says
  // signedIn and nothing more of it.
  void theWindowsGetAddressesNotTheToken() {
    ModelInputs inputs;
    auto model = started(inputs);
    QCOMPARE(model->webSignInURL(), QUrl(QStringLiteral("http://127.0.0.1:9/mobile/login")));
    QCOMPARE(model->dashboardURL(), std::nullopt);
    QVERIFY(!model->state().signedIn);
    model->signedIn(QStringLiteral("a b&c"));
    QVERIFY(model->state().signedIn);
    QVERIFY(model->dashboardURL()->startsWith(QStringLiteral("http://127.0.0.1:9/mobile/enter?token=")));
    QCOMPARE(test::tokenInUse(model), text("a b&c"));
    model->signOut();
    QCOMPARE(model->dashboardURL(), std::nullopt);
    QVERIFY(!model->state().signedIn);
  }

 private:
  ServiceRig service;
};

QTEST_MAIN(AccountTest)
#include "AccountTest.moc"
