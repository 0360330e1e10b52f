#pragma once

#include <QFuture>
#include <QObject>
#include <optional>
#include <stop_token>
#include <string>

#include "vumo/Common.h"

namespace vumo {

// Where the bearer token is kept between runs: the desktop's secret store,
// never a file. Reads tell a locked store and a missing one from an empty
// one; writes are silent but for whether the token was kept.
//
// load, save and remove block for as long as the store takes to answer (a
// store that owns its bus name and never answers, a prompt left open), so
// they are called on a worker, never on the interface thread, one at a
// time: implementations may be called from a thread other than their own.
// A stop request ends a call's wait (and dismisses a prompt it opened): the
// call then gives up, as a refusal would.
class TokenStore : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;

  enum class Failure {
    noService,  // no secret store to ask
    locked,     // the token is there, locked away until the user unlocks it
  };
  // The token, or absent when none is stored. Never prompts.
  using Loaded = Expected<std::optional<std::string>, Failure>;

  virtual Loaded load(std::stop_token stop) = 0;
  virtual bool save(const std::string& token, std::stop_token stop) = 0;
  virtual void remove(std::stop_token stop) = 0;
  // Asks the store to unlock the token with its own prompt, off the caller's
  // thread. Resolves true once it is unlocked, false when the prompt was
  // dismissed or the store refused.
  virtual QFuture<bool> unlock() = 0;

 Q_SIGNALS:
  // The store was unlocked or locked, or came or went: a load may now answer
  // differently.
  void changed();
};

}  // namespace vumo
