#pragma once

#include <QString>

namespace vumo {

// The helper program `name` (vumo-dashboard, vumo-net) for an agent in
// `agentFolder`: beside it (a build tree), else in the install's libexec/vumo
// reached from there (wherever the prefix was moved), else where the build
// meant to install it. Never looked up in PATH.
QString helperProgram(const QString& agentFolder, const QString& name);

// The helper `name` for this agent.
QString helperProgram(const QString& name);

}  // namespace vumo
