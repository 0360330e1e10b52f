/*
 * Moves bytes between tests and files, runs a private dbus-daemon with emitter programs that
 * signal on it, and lowers the thread's file capabilities for a scope. The PrivateBus constructor
 * starts the daemon and reads its address, which the emit methods hand to a separate process. A
 * bus or capability setup that fails does not throw, so tests need to check running() or active()
 * first.
 */
#include "TestHelpers.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QDir>
#include <QFile>

#include "PathText.h"

namespace vumo::test {

QByteArray readFile(const std::filesystem::path& file) {
  QFile in(PathText::toQString(file));
  if (!in.open(QIODevice::ReadOnly)) {
    return {};
  }
  return in.readAll();
}

void writeFile(const std::filesystem::path& file, const QByteArray& bytes) {
  std::filesystem::create_directories(file.parent_path());
  QFile out(PathText::toQString(file));
  if (out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    out.write(bytes);
  }
}

std::filesystem::path path(const QTemporaryDir& dir, const char* name) {
  std::filesystem::path base = PathText::toPath(dir.path());
  return name == nullptr ? base : base / name;
}

PrivateBus::PrivateBus() {
  QString socket = dir_.filePath("bus");
  daemon_.setProgram("dbus-daemon");
  daemon_.setArguments(
      {"--session", "--nofork", "--nopidfile", "--print-address=1", "--address=unix:path=" + socket});
  daemon_.start();
  if (!daemon_.waitForStarted(5000)) {
    return;
  }
  QElapsedTimer timer;
  timer.start();
  QByteArray output;
  // The address can arrive in pieces, so output is gathered up to the newline. A daemon that
  // prints nothing within five seconds leaves address_ empty and running() false.
  while (!output.contains('\n') && timer.elapsed() < 5000) {
    daemon_.waitForReadyRead(100);
    output += daemon_.readAllStandardOutput();
  }
  address_ = QString::fromUtf8(output).trimmed();
}

PrivateBus::~PrivateBus() {
  if (daemon_.state() != QProcess::NotRunning) {
    daemon_.terminate();
    if (!daemon_.waitForFinished(3000)) {
      daemon_.kill();
      daemon_.waitForFinished(3000);
    }
  }
}

namespace {

// Runs one of the emitter programs to its end; true when it ran through.
bool runEmitter(const QString& program, const QStringList& arguments) {
  QProcess emitter;
  emitter.start(program, arguments);
  // Also false when the program could not be started. The wait does not spin the caller's event
  // loop.
  if (!emitter.waitForFinished(10000)) {
    emitter.kill();
    emitter.waitForFinished(1000);
    return false;
  }
  return emitter.exitStatus() == QProcess::NormalExit && emitter.exitCode() == 0;
}

}  // namespace

bool PrivateBus::emitPrepareForSleep(bool sleeping, bool ownName) const {
  return runEmitter(VUMO_TEST_LOGIND, {address_, ownName ? "own" : "plain",
                                       sleeping ? QStringLiteral("true") : QStringLiteral("false")});
}

bool PrivateBus::emitNetworkStates(const QList<uint>& states, bool ownName) const {
  QStringList arguments{address_, ownName ? "own" : "plain"};
  // States 70 and 20 with ownName become the arguments address, "own", "70", "20".
  for (uint state : states) {
    arguments.append(QString::number(state));
  }
  return runEmitter(VUMO_TEST_NETWORKMANAGER, arguments);
}

namespace {

// The capability numbers are 1 and 2, so the mask is 2 | 4 = 6, which lies in the first 32-bit
// word, data[0].
constexpr unsigned overrideBits = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);

bool capabilities(__user_cap_data_struct (&data)[2]) {
  // Pid 0 means the calling thread. Version 3 of the interface fills two data structs, hence the
  // array of two.
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  return syscall(SYS_capget, &header, data) == 0;
}

bool setCapabilities(__user_cap_data_struct (&data)[2]) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  return syscall(SYS_capset, &header, data) == 0;
}

}  // namespace

WithoutFileAccessOverride::WithoutFileAccessOverride() {
  __user_cap_data_struct data[2] = {};
  if (!capabilities(data)) {
    return;
  }
  // Permissions already apply here, as for an ordinary user. changed_ stays false, so the
  // destructor does not raise anything.
  if ((data[0].effective & overrideBits) == 0) {
    active_ = true;
    return;
  }
  // The permitted set is left alone, which is what lets the destructor raise the bits again.
  data[0].effective &= ~overrideBits;
  changed_ = setCapabilities(data);
  active_ = changed_;
}

WithoutFileAccessOverride::~WithoutFileAccessOverride() {
  if (!changed_) {
    return;
  }
  __user_cap_data_struct data[2] = {};
  if (capabilities(data)) {
    // Starts from a fresh read, so other changes made meanwhile survive. Masked with permitted
    // because capset rejects effective bits outside it.
    data[0].effective |= overrideBits & data[0].permitted;
    setCapabilities(data);
  }
}

void saveShot(QWidget& view, QString name) { saveShot(view.grab().toImage(), std::move(name)); }

void saveShot(const QImage& image, QString name) {
  const QString folder = QStringLiteral(VUMO_TEST_SCREENS_DIR);
  QDir().mkpath(folder);
  // "sign in, dark" becomes "sign-in-dark".
  name.replace(QLatin1Char(' '), QLatin1Char('-')).remove(QLatin1Char(','));
  image.save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
}

}  // namespace vumo::test
