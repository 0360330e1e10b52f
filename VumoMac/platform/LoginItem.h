#pragma once

#include <QString>

#include "vumo/Common.h"

namespace vumo {

// Starting the agent when the user logs in. Registration and removal report a
// readable reason when they fail; the status is either enabled or not.
class LoginItem {
 public:
  virtual ~LoginItem() = default;
  virtual Expected<void, QString> registerItem() = 0;
  virtual Expected<void, QString> unregisterItem() = 0;
  virtual bool enabled() const = 0;
};

}  // namespace vumo
