#pragma once

#include <QFuture>
#include <QObject>
#include <optional>
#include <string>

#include "vumo/Common.h"

namespace vumo {

// Where the bearer token is kept between runs: the desktop's secret store,
// never a file. Reads tell a locked store and a missing one from an empty
// one; writes are silent but for whether the token was kept.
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

  virtual Loaded load() = 0;
  virtual bool save(const std::string& token) = 0;
  virtual void remove() = 0;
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
