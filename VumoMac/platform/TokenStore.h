#pragma once

#include <optional>
#include <string>

namespace vumo {

// Where the bearer token is kept between runs: the desktop's secret store,
// never a file. Every failure is silent; save says whether the token was kept.
class TokenStore {
 public:
  virtual ~TokenStore() = default;
  virtual std::optional<std::string> load() = 0;
  virtual bool save(const std::string& token) = 0;
  virtual void remove() = 0;
};

}  // namespace vumo
