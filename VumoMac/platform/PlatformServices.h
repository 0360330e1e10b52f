#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <filesystem>
#include <functional>
#include <memory>

#include "ColorScheme.h"
#include "LoginItem.h"
#include "Notifier.h"
#include "Reachability.h"
#include "TokenStore.h"
#include "TrayHost.h"
#include "Wake.h"
#include "Workspace.h"
#include "vumo/Http.h"
#include "vumo/UserDefaults.h"

namespace vumo {

// One agent per user. The first start becomes the agent; a later one (the
// browser returning from the sign-in, or the user starting the agent again)
// hands its callback addresses over, or asks the agent to show itself. A
// start with a command (send now, status, quit) asks the running agent and
// never becomes one.
class AppInstance : public QObject {
  Q_OBJECT

 public:
  enum class Role {
    handedOver,  // another agent runs and has the message: this process should exit
    agent,       // this process is the agent and answers later starts
    alone,       // no channel could be set up; this process runs without one
  };
  // How a command to the running agent went.
  enum class Reach {
    answered,
    noBus,         // no session bus to ask on
    notRunning,    // nobody holds the agent's name
    foreignOwner,  // the name is held by another user's process: it is told nothing
    noAnswer,      // the agent did not answer in time, or refused
  };

  using QObject::QObject;
  // Hands `callbacks` (or, when empty, a request to show itself) to a running
  // agent, or becomes the agent.
  virtual Role claim(const QStringList& callbacks) = 0;
  // Asks the running agent to carry out one of its actions ("send-now", "quit").
  virtual Reach activateAction(const QString& action) = 0;
  // The running agent's status document (JSON); empty unless `reach` says answered.
  virtual QString status(Reach& reach) = 0;
  // Where the agent's status document comes from, once this process is the agent.
  virtual void setStatusSource(std::function<QString()> source) = 0;

 Q_SIGNALS:
  void activationRequested();
  void callbackReceived(const QUrl& url);
  void sendNowRequested();
  void quitRequested();
};

// Every piece the operating system gives the agent, made by the one factory
// of the OS folder the build picked (linux/LinuxServices.cpp). Only the root
// calls it; the model and the views see the interfaces alone.
struct PlatformServices {
  std::shared_ptr<UserDefaults> settings;  // the person's settings
  std::shared_ptr<UserDefaults> state;     // the agent's own bookkeeping
  std::shared_ptr<LoginItem> loginItem;
  std::shared_ptr<Wake> wake;                  // null: no wake signal to follow
  std::shared_ptr<Reachability> reachability;  // null: no network state to follow
  std::shared_ptr<Workspace> workspace;
  std::shared_ptr<TokenStore> tokenStore;
  std::shared_ptr<TrayHost> trayHost;
  std::shared_ptr<ColorScheme> colorScheme;
  std::shared_ptr<Notifier> notifier;

  // The model's services and the desktop's tray and colour scheme. Made once
  // the application object exists: they reach the desktop's buses.
  static PlatformServices make(const QString& appId);

  // The arguments of a start that are callback addresses of `scheme`; read
  // before the application object exists.
  static QStringList callbackArguments(const QStringList& arguments, const QString& scheme);
  // What the service client's requests travel through: helper processes
  // running `helperProgram` (vumo-net), so the agent loads no TLS library.
  static std::shared_ptr<http::Channel> networkChannel(const QString& helperProgram);
  // Where the log goes: on Linux $XDG_STATE_HOME/Vumo/VumoMac.log, default
  // ~/.local/state/Vumo/VumoMac.log.
  static std::filesystem::path logFile();
  // This user's single-instance channel, on the session bus.
  static std::unique_ptr<AppInstance> instance(const QString& appId, const QString& callbackScheme);
  // Tells the desktop about the agent: the handler of the sign-in callback
  // scheme, and a launch-at-login entry that follows a moved program.
  static void registerAgent(const QString& appId);
};

}  // namespace vumo
