#pragma once

// The browser sign-in and the single-instance relay wired the way the agent
// wires them, for the platform tests of the callback and the app tests of
// the sign-in window.

#include <QElapsedTimer>
#include <QFuture>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include "BrowserSignIn.h"
#include "Fakes.h"
#include "linux/InstanceRelay.h"

namespace vumo::test {

inline const QUrl loginPage{QStringLiteral("http://127.0.0.1:9/mobile/login")};

// Runs the second start to its end; its exit code, or -1 when it did not finish.
inline int secondStart(const QString& socket, const QStringList& arguments) {
  QProcess process;
  process.start(QStringLiteral(VUMO_TEST_SECOND_START), QStringList{socket} + arguments);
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

// A relay listening in a fresh private folder, wired to a sign-in (SignIn,
// or one with its window) the way the agent wires it.
template <class SignInType = SignIn>
struct RelayAgent {
  QTemporaryDir dir;
  QString socket = dir.filePath(QStringLiteral("app.vumo.Agent.socket"));
  InstanceRelay relay{socket};
  SignInType signIn;
  int shows = 0;
  int callbacks = 0;

  RelayAgent() {
    QObject::connect(&relay, &InstanceRelay::activationRequested, [this] { ++shows; });
    QObject::connect(&relay, &InstanceRelay::callbackReceived, [this](const QUrl& url) {
      ++callbacks;
      signIn.session.deliver(url);
    });
  }
};

}  // namespace vumo::test
