#pragma once

// The agent's place on the session bus, recording the callbacks it hands on,
// for the platform tests of the callback and the app tests that hand them to
// the model as the agent does.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QFuture>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QUrl>
#include <functional>

#include "linux/SessionBusInstance.h"

namespace vumo::test {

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

// An agent's place on the bus under a fresh name. Each callback it hands
// on is recorded, then given to `deliver` when set, as the agent gives it
// to its model.
struct BusAgent {
  QString appId = freshAppId();
  SessionBusInstance instance{QDBusConnection::sessionBus(), appId, QStringLiteral("vumoapp")};
  std::function<void(const QUrl&)> deliver;
  QList<QUrl> received;
  int shows = 0;
  int sendNows = 0;
  int quits = 0;

  BusAgent() {
    QObject::connect(&instance, &AppInstance::activationRequested, [this] { ++shows; });
    QObject::connect(&instance, &AppInstance::sendNowRequested, [this] { ++sendNows; });
    QObject::connect(&instance, &AppInstance::quitRequested, [this] { ++quits; });
    QObject::connect(&instance, &AppInstance::callbackReceived, [this](const QUrl& url) {
      received.append(url);
      if (deliver) deliver(url);
    });
  }
};

}  // namespace vumo::test
