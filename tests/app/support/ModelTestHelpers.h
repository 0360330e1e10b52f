#pragma once

// What the model's tests share: a model started as the agent starts it, its
// log's lines, the days a pass must send for a generated phone, and ways to
// hold the model's threads or count its state writes.

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <cmath>
#include <map>
#include <memory>
#include <semaphore>

#include "AppModel.h"
#include "ModelInputs.h"
#include "ServiceRig.h"
#include "TestHelpers.h"
#include "vumo/UserDefaults.h"

namespace vumo::test {

inline const QString expiredText = QString::fromUtf8("Sessão expirada. Entre de novo.");
constexpr Timestamp now = ModelInputs::defaultNow;  // 2025-03-07T12:00:00Z
inline const QByteArray nowStamp = "2025-03-07T12:00:00Z ";

inline QList<QByteArray> logLines(const ModelInputs& inputs) {
  QList<QByteArray> lines = readFile(inputs.logFile()).split('\n');
  if (!lines.isEmpty() && lines.last().isEmpty()) {
    lines.removeLast();
  }
  return lines;
}

// A model started the way the agent starts it, with the start-up task done.
inline std::unique_ptr<AppModel> started(const ModelInputs& inputs) {
  auto model = std::make_unique<AppModel>(inputs.services());
  if (!waitFor(model->startup())) {
    qWarning("the start-up task did not finish");
  }
  return model;
}

inline std::optional<QString> text(const char* value) { return QString::fromUtf8(value); }

// The agent's state in memory, counting the writes of each key.
class CountedState final : public UserDefaults {
 public:
  std::optional<Value> get(const std::string& key) const override { return inner.get(key); }
  std::vector<std::string> keys() const override { return inner.keys(); }
  bool write(const std::vector<Change>& changes) override {
    for (const auto& [key, value] : changes) ++writes[key];
    return inner.write(changes);
  }
  std::unique_lock<std::recursive_mutex> lock() const override { return inner.lock(); }
  MemoryDefaults inner;
  std::map<std::string, int> writes;
};

// What the model waits for the store to do after the person's action.
inline AppModel::KeyringCall action(const QString& last) {
  return last == "out" ? AppModel::KeyringCall::removing : AppModel::KeyringCall::saving;
}

inline std::string dayKey(double dayIndex) {
  QDateTime day =
      QDateTime::fromSecsSinceEpoch(static_cast<qint64>(dayIndex * 86400 + referenceEpochUnix), Qt::UTC);
  return day.toString("yyyy-MM-dd").toStdString();
}

// What a pass at `now` must send and hold back for the generated phone (UTC days).
struct Plan {
  std::vector<std::string> send, waiting;
};

inline Plan planFor(const fixture::Manifest& manifest, Timestamp at) {
  const auto& events = manifest.devices.at(0).events;
  double first = std::floor(events.front().time / 86400), last = std::floor(events.back().time / 86400);
  double today = std::floor(at / 86400);
  Plan plan;
  for (double day = std::max(first, today - 30); day < today; ++day) {
    (day < last ? plan.send : plan.waiting).push_back(dayKey(day));
  }
  return plan;
}

inline QString sentMessage(const Plan& plan) {
  return plan.send.empty() ? QString("Tudo em dia.") : QString("%1 dia(s) enviado(s).").arg(plan.send.size());
}

// Blocks every thread of the pool the model's work runs on, so work queued
// meanwhile waits; release() lets it go.
class PoolBlocker {
 public:
  PoolBlocker() {
    for (int i = 0; i < QThreadPool::globalInstance()->maxThreadCount(); ++i) {
      blocked_.append(QtConcurrent::run([this] {
        started_.release();
        gate_.acquire();
      }));
    }
    for (int i = 0; i < blocked_.size(); ++i) {
      started_.acquire();
    }
  }
  ~PoolBlocker() { release(); }
  void release() {
    for (int i = 0; i < blocked_.size(); ++i) {
      gate_.release();
    }
    blocked_.clear();
  }

 private:
  std::counting_semaphore<> started_{0};
  std::counting_semaphore<> gate_{0};
  QList<QFuture<void>> blocked_;
};

}  // namespace vumo::test
