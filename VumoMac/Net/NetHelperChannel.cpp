/*
 * Runs each request in a child process and keeps finished children for the next one. perform takes
 * a helper, writes the request, reads the reply, and then gives the helper back or retires it.
 * Starting, ending and reaping are left to the keeper thread, which the other methods reach
 * through starts_, ending_ and idle_ under mutex_. A Helper is a plain copy of a pid and two
 * descriptors that closes nothing by itself, so one that take returned must go to giveBack or
 * retire exactly once.
 */
#include "NetHelperChannel.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>

#include "ChildProcess.h"
#include "HttpWire.h"

namespace vumo {

const char* const NetHelperChannel::startFailedText = "não foi possível iniciar o processo de rede";
const char* const NetHelperChannel::stoppedText = "o processo de rede parou durante o pedido";
const char* const NetHelperChannel::tooLargeText = "pedido grande demais";
// The helper's own words for its deadline.
const char* const NetHelperChannel::timedOutText = "tempo esgotado";
// The package was upgraded under a running agent; a new agent starts a helper of its own version.
const char* const NetHelperChannel::otherVersionText =
    "o processo de rede é de outra versão do Vumo; feche e abra o Vumo de novo";

namespace {

// The agent's ends only: reads and writes then wait no longer than a request's deadline.
bool nonBlocking(int fd) {
  // The flag belongs to this end of the pipe alone; the helper's own ends go on blocking.
  const int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

void closeAll(std::initializer_list<int> fds) {
  for (const int fd : fds) {
    if (fd >= 0) {
      close(fd);
    }
  }
}

// An idle helper has nothing to say: anything readable, or a hang-up, means it is gone.
bool looksAlive(int output) {
  pollfd watch{output, POLLIN, 0};
  const int ready = poll(&watch, 1, 0);
  // A poll that fails counts as gone too: that costs a fresh helper, not a request.
  return ready == 0;
}

}  // namespace

// The thread starts here and uses the mutex, the conditions and the queues at once, so keeper_ has
// to stay the last member declared.
NetHelperChannel::NetHelperChannel(std::string program, std::chrono::milliseconds idleLimit,
                                   std::chrono::milliseconds margin)
    : program_(std::move(program)), idleLimit_(idleLimit), margin_(margin), keeper_([this] { keep(); }) {}

// Waits until the keeper has ended every queued helper. No perform may still be running, as it
// would use members that are being destroyed.
NetHelperChannel::~NetHelperChannel() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (Helper& helper : idle_) {
      ending_.emplace_back(helper, false);
    }
    idle_.clear();
  }
  work_.notify_all();
  keeper_.join();
}

http::Outcome NetHelperChannel::perform(const http::Exchange& exchange) {
  namespace wire = http::wire;
  const std::string request = wire::encodeExchange(exchange);
  // Tested before take, so an oversized request neither starts nor occupies a helper.
  if (request.size() > wire::maxFrameBytes) {
    return unexpected(http::Failure{tooLargeText});
  }
  auto helper = take();
  if (!helper) {
    return unexpected(http::Failure{startFailedText});
  }
  // One point in time for writing and reading together, counted once a helper is there: a request
  // of 30 s with the default margin gets 35 s.
  const auto deadline = std::chrono::steady_clock::now() + exchange.deadline + margin_;
  bool sent = false;
  {
    const ChildProcess::QuietPipe quiet;
    sent = wire::writeFrame(helper->input, request, deadline);
  }
  if (!sent) {
    // The helper may hold half a frame, and a further request would be read as the rest of it.
    retire(*helper);
    // writeFrame says only that it failed, so the clock tells a late helper from a dead one.
    const bool late = std::chrono::steady_clock::now() >= deadline;
    return unexpected(http::Failure{late ? timedOutText : stoppedText});
  }
  const auto reply = wire::readFrame(helper->output, deadline);
  auto outcome = reply ? wire::decodeOutcome(*reply) : std::nullopt;
  if (!outcome) {
    retire(*helper);
    const auto why = reply ? wire::ReadFailure::malformed : reply.error();
    return unexpected(http::Failure{why == wire::ReadFailure::timedOut       ? timedOutText
                                    : why == wire::ReadFailure::otherVersion ? otherVersionText
                                                                             : stoppedText});
  }
  // An outcome that reports a failed request gets here as well: the helper answered properly and
  // can serve again.
  giveBack(*helper);
  return std::move(*outcome);
}

// A snapshot: a helper waiting in ending_ is still listed, and one listed may be gone by the time
// the caller looks.
std::vector<pid_t> NetHelperChannel::helpers() const {
  std::lock_guard lock(mutex_);
  return {alive_.begin(), alive_.end()};
}

std::optional<NetHelperChannel::Helper> NetHelperChannel::take() {
  std::unique_lock lock(mutex_);
  while (!idle_.empty()) {
    Helper helper = idle_.back();
    idle_.pop_back();
    if (looksAlive(helper.output)) {
      return helper;
    }
    // Nothing was sent to this one, so a fresh helper may carry the request.
    ending_.emplace_back(helper, true);
    work_.notify_all();
  }
  const auto wanted = std::make_shared<Start>();
  starts_.push_back(wanted);
  work_.notify_all();
  // The wait lets go of the mutex, which the keeper needs to deliver. started_ wakes all waiting
  // requests, and each looks at its own Start.
  started_.wait(lock, [&] { return wanted->done; });
  return wanted->helper;
}

void NetHelperChannel::giveBack(Helper helper) {
  {
    std::lock_guard lock(mutex_);
    helper.idleSince = std::chrono::steady_clock::now();
    if (stopping_) {
      ending_.emplace_back(helper, false);
    } else {
      idle_.push_back(helper);
    }
  }
  // The keeper may be asleep without a time-out, and has to wake to set one for this helper.
  work_.notify_all();
}

void NetHelperChannel::retire(Helper helper) {
  {
    std::lock_guard lock(mutex_);
    ending_.emplace_back(helper, true);
  }
  work_.notify_all();
}

void NetHelperChannel::keep() {
  // Named for the per-thread figures of the footprint.
  pthread_setname_np(pthread_self(), "vumo-net-keep");
  std::unique_lock lock(mutex_);
  for (;;) {
    // Starts come before endings because a request is waiting for each. The lock is dropped
    // meanwhile, so that other requests can take and return helpers.
    while (!starts_.empty()) {
      const auto wanted = starts_.front();
      starts_.pop_front();
      lock.unlock();
      auto helper = start();
      lock.lock();
      if (helper) {
        alive_.insert(helper->pid);
      }
      // A failed start is delivered too, as an empty helper; otherwise its request would wait for
      // good.
      wanted->helper = helper;
      wanted->done = true;
      started_.notify_all();
    }
    const auto now = std::chrono::steady_clock::now();
    // Stable, because take relies on the order of those that stay. With a limit of 10 s and
    // helpers idle for 12, 9 and 1 s, the first goes and the last remains at the back.
    const auto expired = std::stable_partition(idle_.begin(), idle_.end(), [&](const Helper& helper) {
      return now - helper.idleSince < idleLimit_;
    });
    for (auto it = expired; it != idle_.end(); ++it) {
      ending_.emplace_back(*it, false);
    }
    idle_.erase(expired, idle_.end());
    while (!ending_.empty()) {
      const auto [helper, kill] = ending_.back();
      ending_.pop_back();
      lock.unlock();
      end(helper, kill);
      lock.lock();
      alive_.erase(helper.pid);
    }
    // A start may have been queued while the lock was dropped above, its notification heard by
    // nobody; sleeping now would leave that request waiting.
    if (!starts_.empty()) {
      continue;
    }
    // Reached only with both queues empty under the lock, so no helper is left unreaped.
    if (stopping_) {
      return;
    }
    if (idle_.empty()) {
      work_.wait(lock);
    } else {
      const auto oldest = std::min_element(idle_.begin(), idle_.end(), [](const Helper& a, const Helper& b) {
        return a.idleSince < b.idleSince;
      });
      // At this very moment the helper no longer passes the test above, so one wake-up is enough.
      // An early one just goes round again.
      work_.wait_until(lock, oldest->idleSince + idleLimit_);
    }
  }
}

std::optional<NetHelperChannel::Helper> NetHelperChannel::start() const {
  // The helper gets the agent's environment (a proxy setting applies to it)
  // and no arguments: the token reaches it only through the pipe.
  using Stream = ChildProcess::Stream;
  const auto child = ChildProcess::start(program_, {}, {Stream::pipe, Stream::pipe, Stream::inherit});
  if (!child) {
    return std::nullopt;
  }
  const Helper helper{child->pid, child->input, child->output, {}};
  // A helper whose ends could block is not used, since a request on it might outlast its deadline.
  // It is killed and reaped here, as it never enters alive_ or ending_.
  if (!nonBlocking(helper.input) || !nonBlocking(helper.output)) {
    ::kill(helper.pid, SIGKILL);
    closeAll({helper.input, helper.output});
    ChildProcess::waitForExit(helper.pid);
    return std::nullopt;
  }
  return helper;
}

// Blocks until the process has exited, so the keeper calls it without the lock. The descriptors
// are closed before the wait: a helper still reading its input would otherwise not exit.
void NetHelperChannel::end(const Helper& helper, bool kill) {
  if (kill) {
    ::kill(helper.pid, SIGKILL);
  }
  // The end of its input ends a helper.
  closeAll({helper.input, helper.output});
  ChildProcess::waitForExit(helper.pid);
}

}  // namespace vumo
