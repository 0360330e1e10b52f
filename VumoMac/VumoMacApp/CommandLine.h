#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <optional>

// The agent's command line, read before any window system is reached: help,
// version, the commands for the running agent and a wrong option are
// answered without a display.
namespace vumo::CommandLine {

// Takes the callback addresses of `scheme` out of argv and wipes them from
// the process's argument memory. A callback carries the sign-in token, and
// /proc/PID/cmdline is readable by every local user for as long as the
// process lives; the process that receives one may become the agent.
QStringList takeCallbacks(int& argc, char** argv, const QString& scheme);

// Prints the answer and gives the exit status for --help (0), --version (0),
// a command for the running agent (--send-now, --status [--json], --quit: 0
// when it answered, 1 with a sentence when none runs) and a command line the
// agent does not take (2); nothing when the agent should start. `callbacks`
// are the addresses takeCallbacks() took out: a command takes none.
std::optional<int> answer(int argc, char** argv, const QStringList& callbacks = {});

// False when no window system can be reached at all: no X display, no
// Wayland display, and no platform chosen for Qt.
bool displayAvailable(int argc, char** argv);

// What the agent says, on the standard error, when it has no display.
QString noDisplayText();

// Held while the QApplication is made: a display that is set but cannot be
// reached ends the agent with noDisplayText() and status 1, not Qt's abort.
class WindowSystemStart {
 public:
  WindowSystemStart();
  ~WindowSystemStart();
  WindowSystemStart(const WindowSystemStart&) = delete;
  WindowSystemStart& operator=(const WindowSystemStart&) = delete;
};

}  // namespace vumo::CommandLine
