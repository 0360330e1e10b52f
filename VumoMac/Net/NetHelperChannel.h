#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "vumo/Http.h"

namespace vumo {

// The agent's requests, each run by a helper process (vumo-net) that holds
// the HTTP and TLS libraries, so the agent itself never loads them.
//
// A request takes the helper that finished last, or starts one: sequential
// requests (a pass's uploads) thus share one helper and its connection, and
// concurrent ones (a sign-in check while a pass uploads) each get their own.
// A helper idle for idleLimit is let go. The keeper thread that starts and
// ends the helpers sleeps without a time-out while none is idle, so an idle
// agent has no periodic wake-up; it starts them itself because a helper's
// parent-death signal follows the thread that started it, and request
// threads come and go.
//
// The helper ends a request at its deadline by itself. One that has not
// answered by the deadline and `margin` (stopped, stuck, or trickling its
// answer) is killed, and the request fails as timed out.
class NetHelperChannel final : public http::Channel {
 public:
  static constexpr std::chrono::milliseconds defaultIdleLimit{10000};
  // Enough for a helper at its deadline to say so on a loaded machine.
  static constexpr std::chrono::milliseconds defaultMargin{5000};

  explicit NetHelperChannel(std::string program, std::chrono::milliseconds idleLimit = defaultIdleLimit,
                            std::chrono::milliseconds margin = defaultMargin);
  ~NetHelperChannel() override;

  // A helper that dies, or is killed, during a request fails that request,
  // which is not tried again: a POST may have reached the service.
  http::Outcome perform(const http::Exchange& exchange) override;

  // The helpers alive now, idle or busy.
  std::vector<pid_t> helpers() const;

  static const char* const startFailedText;
  static const char* const stoppedText;
  static const char* const timedOutText;
  static const char* const tooLargeText;
  static const char* const otherVersionText;

 private:
  struct Helper {
    pid_t pid = 0;
    int input = -1;   // the helper's standard input
    int output = -1;  // its standard output
    std::chrono::steady_clock::time_point idleSince;
  };
  struct Start {
    std::optional<Helper> helper;
    bool done = false;
  };

  std::optional<Helper> take();
  void giveBack(Helper helper);
  void retire(Helper helper);
  void keep();
  std::optional<Helper> start() const;
  void end(const Helper& helper, bool kill);

  const std::string program_;
  const std::chrono::milliseconds idleLimit_;
  const std::chrono::milliseconds margin_;

  mutable std::mutex mutex_;
  std::condition_variable work_;     // for the keeper: a start wanted, a helper to end, a new idle one
  std::condition_variable started_;  // for the requests: a start done
  std::deque<std::shared_ptr<Start>> starts_;
  std::vector<Helper> idle_;                     // the last one finished last
  std::vector<std::pair<Helper, bool>> ending_;  // true: it misbehaved and is killed
  std::set<pid_t> alive_;
  bool stopping_ = false;
  std::thread keeper_;
};

}  // namespace vumo
