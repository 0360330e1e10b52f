#include "linux/DesktopWorkspace.h"

#include <QDesktopServices>
#include <QFuture>
#include <QPromise>
#include <QWidget>
#include <memory>

#include "ChildProcess.h"
#include "ChildWatch.h"

namespace vumo {

bool DesktopWorkspace::openURL(const QUrl& url) { return QDesktopServices::openUrl(url); }

QFuture<bool> DesktopWorkspace::openInBrowser(const QUrl& url) {
  // Without a desktop of its own, xdg-open runs the browser in its place:
  // nothing of the browser's output piles up here.
  using Stream = ChildProcess::Stream;
  const auto opener = ChildProcess::start("xdg-open", {url.toString(QUrl::FullyEncoded).toStdString()},
                                          {Stream::discard, Stream::discard, Stream::discard});
  if (!opener) {
    return QtFuture::makeReadyFuture(false);
  }
  auto promise = std::make_shared<QPromise<bool>>();
  promise->start();
  auto* watch = new ChildWatch(opener->pid);
  QObject::connect(watch, &ChildWatch::exited, watch, [promise, watch](int code) {
    promise->addResult(code == 0);
    promise->finish();
    watch->deleteLater();
  });
  return promise->future();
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
