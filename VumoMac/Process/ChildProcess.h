#pragma once

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vumo {

// The one way the agent and its helpers start another program: the network
// helper, the dashboard helper, and the desktop's tools (xdg-open,
// xdg-mime). No Qt, so the network channel's keeper thread can use it too.
//
// The child gets the caller's environment, signals at their defaults with
// none blocked, and no descriptor of ours besides its three standard streams:
// a browser that xdg-open starts must not keep a helper's pipe open.
struct ChildProcess {
  enum class Stream {
    discard,  // /dev/null
    inherit,  // the caller's own
    pipe,     // a pipe to the caller: `input` or `output` below
  };
  struct Streams {
    Stream input = Stream::discard;
    Stream output = Stream::discard;
    Stream error = Stream::inherit;
  };

  // While one lives, a write on this thread to a pipe whose reader is gone
  // fails with EPIPE instead of ending the process with SIGPIPE.
  class QuietPipe;

  pid_t pid = 0;
  int input = -1;   // the write end of the child's standard input, when piped
  int output = -1;  // the read end of its standard output, when piped

  // `program` is a path, or a bare name looked up in PATH. Nothing when it
  // could not be started (the pipes are closed again then).
  static std::optional<ChildProcess> start(const std::string& program,
                                           const std::vector<std::string>& arguments, Streams streams);

  // Every byte to a pipe, retried on EINTR; false when the reader is gone.
  // A reader that is gone fails the write instead of ending this process by
  // SIGPIPE.
  static bool write(int fd, std::string_view data);

  // The exit code once it has ended (-1: by a signal), or nothing when it is
  // still running after `limit`. The child is reaped when it returns a code.
  static std::optional<int> waitForExit(pid_t pid, std::chrono::milliseconds limit);
  // Without a limit.
  static int waitForExit(pid_t pid);
};

class ChildProcess::QuietPipe {
 public:
  QuietPipe();
  ~QuietPipe();
  QuietPipe(const QuietPipe&) = delete;
  QuietPipe& operator=(const QuietPipe&) = delete;

 private:
  sigset_t pipe_{};
  sigset_t old_{};
  bool wasPending_ = false;
};

}  // namespace vumo
