#include "linux/DesktopWorkspace.h"

#include <QDesktopServices>
#include <QProcess>
#include <QPromise>
#include <QWidget>
#include <memory>

namespace vumo {

bool DesktopWorkspace::openURL(const QUrl& url) { return QDesktopServices::openUrl(url); }

QFuture<bool> DesktopWorkspace::openInBrowser(const QUrl& url) {
  auto promise = std::make_shared<QPromise<bool>>();
  promise->start();
  QFuture<bool> future = promise->future();
  auto* opener = new QProcess;
  auto settle = [promise, opener](bool opened) {
    if (promise->future().isFinished()) return;
    promise->addResult(opened);
    promise->finish();
    opener->deleteLater();
  };
  QObject::connect(opener, &QProcess::finished, opener, [settle](int code, QProcess::ExitStatus status) {
    settle(status == QProcess::NormalExit && code == 0);
  });
  QObject::connect(opener, &QProcess::errorOccurred, opener, [settle](QProcess::ProcessError error) {
    if (error == QProcess::FailedToStart) settle(false);
  });
  // Without a desktop of its own, xdg-open runs the browser in its place:
  // nothing of the browser's output piles up here.
  opener->setStandardInputFile(QProcess::nullDevice());
  opener->setStandardOutputFile(QProcess::nullDevice());
  opener->setStandardErrorFile(QProcess::nullDevice());
  opener->start(QStringLiteral("xdg-open"), {url.toString(QUrl::FullyEncoded)});
  return future;
}

void DesktopWorkspace::activate(QWidget* window) {
  if (window == nullptr) {
    return;
  }
  window->show();
  window->raise();
  window->activateWindow();
}

}  // namespace vumo
