#pragma once

#include <QString>

#include "vumo/Syncer.h"

// The texts that state how this operating system works: where the phone's
// data lives and how it gets there, how access to it is given, the button
// that goes there, and when launch at login starts the agent. Every other
// text is the same on every platform.
namespace vumo::PlatformTexts {

// The setup window's title.
QString setupTitle();
// Step 2's title.
QString permissionTitle();
// Step 2's explanation of the access the agent needs to read the stream,
// before any read has failed for want of it.
QString permissionNeeded();
// The same once a read has failed for want of access.
QString permissionRefused();
// The button beside it, which AppModel::openFullDiskAccessSettings answers.
QString permissionButton();
// The line under the buttons, after a read failed: what to do once access is given.
QString permissionHint();
// Step 3's explanation: how the phone's usage reaches this computer.
QString sharingExplanation();
// The footer's launch-at-login switch.
QString launchAtLoginLabel();
// The panel's line for an unreadable stream.
QString noPermissionLine();
// The panel's line when no phone's usage is found.
QString noPhoneLine();
// A pass's failure in this system's words, chosen by its kind.
QString failureText(const Syncer::Failure& failure);

}  // namespace vumo::PlatformTexts
