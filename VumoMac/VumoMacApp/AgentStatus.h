#pragma once

#include <QJsonObject>
#include <QStringList>

namespace vumo {

struct ViewState;

// What `vumo --status` asks the running agent: the panel's lines, and the
// same state as fields for scripts. Made by the agent from its published
// state; the command line only prints it.
namespace AgentStatus {

// {"phase", "account", "lastRun" (ISO 8601, UTC), "daysWaiting" (day keys),
// "lastError", "lines"}; an absent value is null.
QJsonObject document(const ViewState& state);

// The lines the panel shows in `state`: the account, the status lines and the last error.
QStringList panelLines(const ViewState& state);

}  // namespace AgentStatus

}  // namespace vumo
