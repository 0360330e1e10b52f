#pragma once

#include <string>

#include "TokenStore.h"

namespace vumo {

// The token as one Secret Service item, under a service text of its own.
class SecretServiceTokenStore final : public TokenStore {
 public:
  explicit SecretServiceTokenStore(std::string service);

  std::optional<std::string> load() override;
  bool save(const std::string& token) override;
  void remove() override;

 private:
  std::string service_;
};

}  // namespace vumo
