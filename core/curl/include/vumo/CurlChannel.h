#pragma once

#include <memory>

#include "vumo/Http.h"

namespace vumo::http {

// Exchanges through libcurl in this process. Requests share one process-wide
// pool of connections, so sequential requests to one origin reuse one
// connection. The agent does not link this: its helper process (vumo-net) does.
class CurlChannel final : public Channel {
 public:
  Outcome perform(const Exchange& exchange) override;

  // One for the whole process.
  static std::shared_ptr<CurlChannel> shared();
};

}  // namespace vumo::http
