/*
 * Turns the agent's view state into text lines and a JSON object. document() embeds the result of
 * panelLines(), so both forms come from the same state.
 */
#include "AgentStatus.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonValue>
#include <QMetaEnum>

#include "MenuView.h"
#include "ViewState.h"

namespace vumo::AgentStatus {

namespace {

QJsonValue orNull(const std::optional<QString>& text) { return text ? QJsonValue(*text) : QJsonValue(); }

// Timestamps count from 2001-01-01; scripts expect a calendar time.
QJsonValue isoTime(const std::optional<Timestamp>& when) {
  if (!when) return {};
  // Seconds from 1970-01-01 to 2001-01-01. A timestamp of 1.5 becomes 978307201500 ms and prints
  // as 2001-01-01T00:00:01Z, since Qt::ISODate leaves out the milliseconds.
  constexpr double unixOffset = 978307200;
  const auto ms = static_cast<qint64>((*when + unixOffset) * 1000);
  return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODate);
}

}  // namespace

QStringList panelLines(const ViewState& state) {
  QStringList lines;
  if (state.accountName) lines << *state.accountName;
  // The status lines come from the menu's own function, so the two cannot drift apart in wording.
  lines << MenuView::statusLines(state);
  if (state.lastError) lines << *state.lastError;
  return lines;
}

QJsonObject document(const ViewState& state) {
  return {
      {QStringLiteral("phase"), QString::fromLatin1(QMetaEnum::fromType<ViewState::Phase>().valueToKey(
                                    static_cast<int>(state.phase)))},
      {QStringLiteral("account"), orNull(state.accountName)},
      {QStringLiteral("lastRun"), isoTime(state.lastRun)},
      {QStringLiteral("daysWaiting"), QJsonArray::fromStringList(state.waitingDays)},
      {QStringLiteral("lastError"), orNull(state.lastError)},
      {QStringLiteral("lines"), QJsonArray::fromStringList(panelLines(state))},
  };
}

}  // namespace vumo::AgentStatus
