#pragma once

#include <QFutureWatcher>
#include <QObject>
#include <utility>

namespace vumo {

// Runs done on context's thread once future has finished, also when it was
// cancelled or had already finished; nothing runs if context goes first.
template <class T, class F>
void whenFinished(const QFuture<T>& future, QObject* context, F done) {
  auto* watcher = new QFutureWatcher<T>(context);
  QObject::connect(watcher, &QFutureWatcherBase::finished, context,
                   [watcher, done = std::move(done)]() mutable {
                     watcher->deleteLater();
                     done(watcher->future());
                   });
  watcher->setFuture(future);
}

}  // namespace vumo
