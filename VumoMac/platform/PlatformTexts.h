#pragma once

#include <QString>

// The setup window's texts that state how this operating system works: where
// the phone's data lives and how access to it is given, the button that goes
// there, and when launch at login starts the agent. Every other text is the
// same on every platform.
namespace vumo::PlatformTexts {

// Step 2's explanation of the access the agent needs to read the stream.
QString permissionExplanation();
// The button beside it, which AppModel::openFullDiskAccessSettings answers.
QString permissionButton();
// The footer's launch-at-login switch.
QString launchAtLoginLabel();

}  // namespace vumo::PlatformTexts
