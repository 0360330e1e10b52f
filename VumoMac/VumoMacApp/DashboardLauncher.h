#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <optional>

#include "ChildProcess.h"
#include "ChildWatch.h"

namespace vumo {

// Runs the dashboard window in its own process, so the agent never carries
// a web engine. The address travels on the helper's standard input: it holds
// the account's token, and a command line is readable by every local user.
class DashboardLauncher : public QObject {
  Q_OBJECT

 public:
  explicit DashboardLauncher(QString program, QObject* parent = nullptr);
  ~DashboardLauncher() override;

  // Starts the helper with url (none: an empty page), or, when it is already
  // running, asks it to come to the front. A running page is never reloaded.
  void open(const std::optional<QString>& url);
  bool isRunning() const;
  qint64 processId() const;

  // The helper for this agent: see programFor.
  static QString defaultProgram();
  // The helper for an agent in `agentFolder`: beside it, else in the install's
  // libexec/vumo reached from there, else where the build meant to install it.
  static QString programFor(const QString& agentFolder);

 Q_SIGNALS:
  void finished();

 private:
  QString program_;
  std::optional<ChildProcess> process_;
  QPointer<ChildWatch> watch_;
};

}  // namespace vumo
