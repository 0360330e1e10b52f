#include "DashboardLauncher.h"

#include "HelperPrograms.h"

namespace vumo {

namespace {

// Lines the helper understands after the first one, which is the address.
constexpr char raiseLine[] = "raise\n";

}  // namespace

DashboardLauncher::DashboardLauncher(QString program, QObject* parent)
    : QObject(parent), program_(std::move(program)) {}

DashboardLauncher::~DashboardLauncher() {
  if (!process_) return;
  // Closing its input tells the helper the agent has gone; it then quits.
  process_->closeWriteChannel();
  if (!process_->waitForFinished(3000)) {
    process_->terminate();
    if (!process_->waitForFinished(2000)) process_->kill();
    process_->waitForFinished(1000);
  }
}

QString DashboardLauncher::defaultProgram() { return helperProgram(QStringLiteral("vumo-dashboard")); }

QString DashboardLauncher::programFor(const QString& agentFolder) {
  return helperProgram(agentFolder, QStringLiteral("vumo-dashboard"));
}

bool DashboardLauncher::isRunning() const { return process_ && process_->state() != QProcess::NotRunning; }

qint64 DashboardLauncher::processId() const { return isRunning() ? process_->processId() : 0; }

void DashboardLauncher::open(const std::optional<QString>& url) {
  if (isRunning()) {
    process_->write(raiseLine);
    return;
  }
  if (process_) process_->deleteLater();
  process_ = new QProcess(this);
  process_->setProgram(program_);
  process_->setProcessChannelMode(QProcess::ForwardedChannels);
  connect(process_, &QProcess::finished, this, &DashboardLauncher::finished);
  connect(process_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
    if (error == QProcess::FailedToStart) Q_EMIT finished();
  });
  process_->start(QIODevice::WriteOnly);
  // Written before the helper reads: the pipe holds the line until then. An
  // address never contains a line break (the token is percent-encoded).
  QByteArray first = url ? url->toUtf8() : QByteArray();
  first.replace('\n', QByteArray()).replace('\r', QByteArray());
  process_->write(first + '\n');
}

}  // namespace vumo
