#pragma once

#include <QString>

#include "vumo/Syncer.h"

// The texts that state how this operating system works: where the phone's
// data lives and how it gets there, how access to it is given, the button
// that goes there, when launch at login starts the agent, and what keeps the
// token. Every other text is the same on every platform.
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
// The secret store holds the token but is locked: the panel and the setup
// window say so, with a button that asks the store to unlock.
QString keyringLocked();
QString unlockKeyringButton();
// There is no secret store to keep the token in, and what would provide one.
QString noKeyring();
// The secret store has not answered a call for a while: the setup window
// says so, with a button that asks again.
QString keyringSilent();

}  // namespace vumo::PlatformTexts
