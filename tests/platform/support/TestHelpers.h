#pragma once

// Helpers for the platform and app tests: waiting without blocking the event loop, a private
// system bus, running without the file-permission override of root.

#include <QByteArray>
#include <QElapsedTimer>
#include <QFuture>
#include <QImage>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>
#include <filesystem>
#include <memory>

namespace vumo::test {

// Spins the event loop until the future is done or the time is up; the
// model's continuations need the loop, so blocking waits would deadlock.
template <class T>
bool waitFor(const QFuture<T>& future, int milliseconds = 20000) {
  QElapsedTimer timer;
  timer.start();
  while (!future.isFinished() && timer.elapsed() < milliseconds) {
    QTest::qWait(5);
  }
  return future.isFinished();
}

// Reads a whole file; an empty array when it cannot.
QByteArray readFile(const std::filesystem::path& file);
void writeFile(const std::filesystem::path& file, const QByteArray& bytes);

std::filesystem::path path(const QTemporaryDir& dir, const char* name = nullptr);

// A dbus-daemon of our own standing in for the system bus.
class PrivateBus {
 public:
  PrivateBus();
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  bool running() const { return !address_.isEmpty(); }
  const QString& address() const { return address_; }

  // Emits PrepareForSleep(sleeping) from a separate process, owning the
  // logind name or not; true when the emitter ran through.
  bool emitPrepareForSleep(bool sleeping, bool ownName) const;
  // Emits NetworkManager's StateChanged for each state in turn, the same way.
  bool emitNetworkStates(const QList<uint>& states, bool ownName) const;

 private:
  QTemporaryDir dir_;
  QProcess daemon_;
  QString address_;
};

// Root ignores file permissions, which would hide the read-only cases. While
// this lives, the calling thread runs without that override (effective set
// only; it comes back afterwards).
class WithoutFileAccessOverride {
 public:
  WithoutFileAccessOverride();
  ~WithoutFileAccessOverride();
  WithoutFileAccessOverride(const WithoutFileAccessOverride&) = delete;
  WithoutFileAccessOverride& operator=(const WithoutFileAccessOverride&) = delete;

  // False when permissions still do not apply (the test should then fail, not pass silently).
  bool active() const { return active_; }

 private:
  bool changed_ = false;
  bool active_ = false;
};

// Saves a picture of `view` as screens/<name>.png in the app tests' build
// folder, for a person to look at; blanks become dashes, commas go.
void saveShot(QWidget& view, QString name);
void saveShot(const QImage& image, QString name);

}  // namespace vumo::test
