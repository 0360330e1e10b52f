#include "DashboardLauncher.h"

#include <signal.h>
#include <unistd.h>

#include <QFile>
#include <QMetaObject>
#include <chrono>

#include "HelperPrograms.h"

namespace vumo {

namespace {

// Lines the helper understands after the first one, which is the address.
constexpr char raiseLine[] = "raise\n";

}  // namespace

DashboardLauncher::DashboardLauncher(QString program, QObject* parent)
    : QObject(parent), program_(std::move(program)) {}

DashboardLauncher::~DashboardLauncher() {
  if (!isRunning()) return;
  // Closing its input tells the helper the agent has gone; it then quits.
  close(process_->input);
  const pid_t pid = process_->pid;
  if (ChildProcess::waitForExit(pid, std::chrono::milliseconds(3000))) return;
  kill(pid, SIGTERM);
  if (ChildProcess::waitForExit(pid, std::chrono::milliseconds(2000))) return;
  kill(pid, SIGKILL);
  ChildProcess::waitForExit(pid);
}

QString DashboardLauncher::defaultProgram() { return helperProgram(QStringLiteral("vumo-dashboard")); }

QString DashboardLauncher::programFor(const QString& agentFolder) {
  return helperProgram(agentFolder, QStringLiteral("vumo-dashboard"));
}

bool DashboardLauncher::isRunning() const { return process_ && watch_ && !watch_->exitCode(); }

qint64 DashboardLauncher::processId() const { return isRunning() ? process_->pid : 0; }

void DashboardLauncher::open(const std::optional<QString>& url) {
  if (isRunning()) {
    ChildProcess::write(process_->input, raiseLine);
    return;
  }
  if (process_) close(process_->input);
  process_.reset();
  if (watch_) watch_->deleteLater();
  using Stream = ChildProcess::Stream;
  process_ = ChildProcess::start(QFile::encodeName(program_).toStdString(), {},
                                 {Stream::pipe, Stream::inherit, Stream::inherit});
  if (!process_) {
    QMetaObject::invokeMethod(this, &DashboardLauncher::finished, Qt::QueuedConnection);
    return;
  }
  watch_ = new ChildWatch(process_->pid, this);
  connect(watch_, &ChildWatch::exited, this, &DashboardLauncher::finished);
  // Written before the helper reads: the pipe holds the line until then. An
  // address never contains a line break (the token is percent-encoded).
  QByteArray first = url ? url->toUtf8() : QByteArray();
  first.replace('\n', QByteArray()).replace('\r', QByteArray());
  ChildProcess::write(process_->input, (first + '\n').toStdString());
}

}  // namespace vumo
