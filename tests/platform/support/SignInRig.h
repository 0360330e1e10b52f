#pragma once

// The browser sign-in and the agent's place on the session bus, wired the
// way the agent wires them, for the platform tests of the callback and the
// app tests of the sign-in window.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QFuture>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QUrl>

#include "BrowserSignIn.h"
#include "Fakes.h"
#include "linux/SessionBusInstance.h"

namespace vumo::test {

inline const QUrl loginPage{QStringLiteral("http://127.0.0.1:9/mobile/login")};

// A name of its own on the test session's bus for each agent, so that test
// programs running at the same time never meet.
inline QString freshAppId() {
  static int made = 0;
  return QStringLiteral("app.vumo.Test.p%1.n%2").arg(QCoreApplication::applicationPid()).arg(++made);
}

// A connection of its own, as another process has: a call from the agent's
// own connection to itself would not cross the bus.
inline QDBusConnection otherConnection() {
  static int made = 0;
  return QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("other-%1").arg(++made));
}

// Runs the second start to its end; its exit code, or -1 when it did not finish.
inline int secondStart(const QString& appId, const QStringList& arguments) {
  QProcess process;
  process.start(QStringLiteral(VUMO_TEST_SECOND_START), QStringList{appId} + arguments);
  if (!process.waitForStarted(5000)) {
    return -1;
  }
  // The agent answers from this process's event loop, so wait without blocking it.
  QElapsedTimer timer;
  timer.start();
  while (process.state() != QProcess::NotRunning && timer.elapsed() < 15000) {
    QTest::qWait(5);
  }
  if (process.state() != QProcess::NotRunning) {
    process.kill();
    process.waitForFinished(1000);
    return -1;
  }
  return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// The browser sign-in, over a desktop that records what it opens.
struct SignIn {
  FakeWorkspace workspace;
  BrowserSignIn session{workspace};

  QFuture<WebAuthOutcome> start() { return session.start(loginPage, QStringLiteral("vumoapp")); }
};

// An agent's place on the bus under a fresh name, wired to a sign-in
// (SignIn, or one with its window) the way the agent wires it.
template <class SignInType = SignIn>
struct BusAgent {
  QString appId = freshAppId();
  SessionBusInstance instance{QDBusConnection::sessionBus(), appId, QStringLiteral("vumoapp")};
  SignInType signIn;
  int shows = 0;
  int callbacks = 0;
  int sendNows = 0;
  int quits = 0;

  BusAgent() {
    QObject::connect(&instance, &AppInstance::activationRequested, [this] { ++shows; });
    QObject::connect(&instance, &AppInstance::sendNowRequested, [this] { ++sendNows; });
    QObject::connect(&instance, &AppInstance::quitRequested, [this] { ++quits; });
    QObject::connect(&instance, &AppInstance::callbackReceived, [this](const QUrl& url) {
      ++callbacks;
      signIn.session.deliver(url);
    });
  }
};

}  // namespace vumo::test
