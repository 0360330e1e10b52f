#pragma once

#include <QMetaType>
#include <QString>
#include <QStringList>
#include <optional>

#include "vumo/Common.h"

namespace vumo {

// What the model publishes and the views show, in one value. The panel, the
// tray menu and the setup window are functions of it, so each state can be
// rendered and checked on its own; the model says stateChanged() whenever
// any part of it changes.
struct ViewState {
  Q_GADGET

 public:
  enum class Phase { signedOut, needsPermission, noPhone, ready, syncing };
  Q_ENUM(Phase)
  // What the user must act on, worst first; none while all is well. The tray
  // shows it and the desktop is told once per cause.
  // streamDamaged: a damaged file of the phone holds its days back; the last
  // error names it.
  enum class Attention {
    none,
    sessionExpired,
    keyringLocked,
    streamLost,
    streamDamaged,
    failingForDays,
    phoneSilent
  };
  Q_ENUM(Attention)
  // A mark that reads on any panel, or a plain light or dark symbol.
  enum class TrayIcon { automatic, light, dark };
  Q_ENUM(TrayIcon)
  // What the secret store said when the token was last read. Locked and a
  // missing store are waited for: the model reads the token again when the
  // store changes, and never signs out for either.
  enum class Keyring { available, locked, noService };
  Q_ENUM(Keyring)
  // A secret-store call the model waits for (the unlock prompt apart): each
  // runs off the interface thread, in the order asked.
  enum class KeyringCall { none, reading, saving, removing };
  Q_ENUM(KeyringCall)

  // Where a sign-in's token came from.
  enum class TokenSource { pasted, browser, email };
  Q_ENUM(TokenSource)

  // A browser sign-in's account, shown to the person before its token is
  // kept: any web page can send the agent a callback with a token of its own.
  struct PendingAccount {
    bool checked = false;  // false while the service is asked whose token it is
    std::optional<QString> name;
    std::optional<QString> email;
    friend bool operator==(const PendingAccount&, const PendingAccount&) = default;
  };

  // An account's token is in use; the token itself stays in the model.
  bool signedIn = false;
  std::optional<QString> accountName;
  Phase phase = Phase::signedOut;
  std::optional<QString> lastResult;
  std::optional<QString> lastError;
  // Set with lastError when the service refused a new sign-in's token before
  // it ever worked (not a session that expired): the setup window says it
  // where the token was given. Gone once lastError changes.
  std::optional<TokenSource> refusedToken;
  std::optional<Timestamp> lastRun;
  std::optional<Timestamp> lastPhoneEvent;
  QStringList waitingDays;
  // Only while the last pass failed: when the next one starts by itself, and
  // how many finished days it has to send (absent when the phone could not
  // be read to count them).
  std::optional<Timestamp> nextAttempt;
  std::optional<int> unsentDays;
  bool launchAtLogin = false;
  // False when the secret store refused the token of this run's sign-in: the
  // agent stays signed in until it ends, and the next start asks again.
  bool tokenKept = true;
  // A browser sign-in waits for the browser to come back to the agent.
  bool waitingForBrowser = false;
  // A browser sign-in's account waiting for the person's yes (never its token).
  std::optional<PendingAccount> pendingAccount;
  // The form of the tray mark the user chose, kept in the settings.
  TrayIcon trayIcon = TrayIcon::automatic;
  Attention attention = Attention::none;
  Keyring keyring = Keyring::available;
  bool unlockingKeyring = false;  // the store's own unlock prompt is open
  // The newest call still waiting for the store, and whether one has waited
  // longer than the model's patience: then the views say so and offer to try again.
  KeyringCall keyringCall = KeyringCall::none;
  bool keyringSilent = false;

  // The agent waits for the user to unlock the keyring: nothing is sent until then.
  bool keyringLocked() const { return keyring == Keyring::locked; }

  bool operator==(const ViewState&) const = default;
};

}  // namespace vumo
