/*
 * Starts programs with posix_spawn, writes to their standard input and reaps them. start() queues
 * the child's descriptor changes as file actions, which the child performs in the order they were
 * added, and keeps the caller's pipe ends in the returned struct. That struct has no destructor:
 * the caller closes input and output and waits for the pid, or the ended child stays a zombie.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <initializer_list>

namespace vumo {
namespace {

void closeAll(std::initializer_list<int> fds) {
  for (const int fd : fds) {
    if (fd >= 0) {
      close(fd);
    }
  }
}

int exitCode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

// The child's end of a stream, and ours.
struct Ends {
  int child = -1;
  int ours = -1;
};

// Above the standard streams, so that the child's dup2 always clears close-on-exec.
bool raised(int& fd) {
  // pipe2 can return 0, 1 or 2 when this process runs with a standard stream closed; the copy then
  // gets the lowest free number from 3 up. On failure fd is left at -1, with the original already
  // closed.
  if (fd > STDERR_FILENO) {
    return true;
  }
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  close(fd);
  fd = moved;
  return moved >= 0;
}

std::optional<Ends> pipeFor(bool childReads) {
  std::array<int, 2> ends{-1, -1};
  if (pipe2(ends.data(), O_CLOEXEC) != 0) {
    return std::nullopt;
  }
  // If the first move fails, the second is not tried; closeAll skips the -1 and closes the other
  // end.
  if (!raised(ends[0]) || !raised(ends[1])) {
    closeAll({ends[0], ends[1]});
    return std::nullopt;
  }
  // pipe2 puts the read end first, so a child that reads gets ends[0] and the caller keeps
  // ends[1].
  return childReads ? Ends{ends[0], ends[1]} : Ends{ends[1], ends[0]};
}

}  // namespace

// The signal such a write raises is taken back before the thread's mask is restored.
ChildProcess::QuietPipe::QuietPipe() {
  sigemptyset(&pipe_);
  sigaddset(&pipe_, SIGPIPE);
  // A blocked SIGPIPE stays pending instead of being delivered, which gives the destructor the
  // chance to consume it.
  pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  sigset_t pending;
  sigemptyset(&pending);
  sigpending(&pending);
  // A SIGPIPE that was pending before this object existed belongs to someone else, so the
  // destructor must leave it.
  wasPending_ = sigismember(&pending, SIGPIPE) == 1;
}

ChildProcess::QuietPipe::~QuietPipe() {
  if (!wasPending_) {
    const timespec none{0, 0};
    // The zero timeout makes this a poll: it takes a pending SIGPIPE and ends as soon as none is
    // left.
    while (sigtimedwait(&pipe_, nullptr, &none) == SIGPIPE) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old_, nullptr);
}

std::optional<ChildProcess> ChildProcess::start(const std::string& program,
                                                const std::vector<std::string>& arguments, Streams streams) {
  if (program.empty()) {
    return std::nullopt;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  std::vector<int> childEnds;
  ChildProcess child;
  bool ok = true;
  // Failures are gathered in ok rather than returned at once, so that one cleanup path below
  // releases the actions, the attributes and the pipe ends.
  const auto connect = [&](Stream stream, int target, bool childReads, int& ours) {
    switch (stream) {
      case Stream::inherit:
        return;
      case Stream::discard:
        ok = ok && posix_spawn_file_actions_addopen(&actions, target, "/dev/null",
                                                    childReads ? O_RDONLY : O_WRONLY, 0) == 0;
        return;
      case Stream::pipe: {
        const auto ends = pipeFor(childReads);
        if (!ends) {
          ok = false;
          return;
        }
        childEnds.push_back(ends->child);
        ours = ends->ours;
        // dup2 onto the standard stream clears close-on-exec there; the
        // pipe's own descriptors close at exec, as every other one does.
        ok = ok && posix_spawn_file_actions_adddup2(&actions, ends->child, target) == 0;
        return;
      }
    }
  };
  int unused = -1;
  connect(streams.input, STDIN_FILENO, true, child.input);
  connect(streams.output, STDOUT_FILENO, false, child.output);
  connect(streams.error, STDERR_FILENO, false, unused);
  // Descriptors opened without close-on-exec (by a library) stay ours too.
  ok = ok && posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1) == 0;

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  // A new program inherits the signal mask of the thread that spawns it, so the mask is emptied
  // explicitly.
  posix_spawnattr_setsigmask(&attributes, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  // Exec resets handlers but keeps ignored signals ignored; a SIGPIPE ignored here would otherwise
  // be ignored in the child too.
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  // argv points into these strings, so the vector must not change or go away before the spawn.
  std::vector<std::string> words{program};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) {
    argv.push_back(word.data());
  }
  argv.push_back(nullptr);
  const bool bare = program.find('/') == std::string::npos;
  int failed = -1;
  if (ok) {
    failed = bare ? posix_spawnp(&child.pid, program.c_str(), &actions, &attributes, argv.data(), environ)
                  : posix_spawn(&child.pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // With a copy of the child's write end still open here, reading its output would never reach end
  // of file.
  for (const int fd : childEnds) {
    close(fd);
  }
  if (failed != 0) {
    closeAll({child.input, child.output});
    return std::nullopt;
  }
  return child;
}

bool ChildProcess::write(int fd, std::string_view data) {
  const QuietPipe quiet;
  while (!data.empty()) {
    const ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      return false;
    }
    // A pipe may take only part of the data: after 4 of 10 bytes, the loop goes on with the other
    // 6.
    data.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

std::optional<int> ChildProcess::waitForExit(pid_t pid, std::chrono::milliseconds limit) {
  // glibc 2.36 declares pidfd_open without C linkage.
  const int watch = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (watch >= 0) {
    pollfd ready{watch, POLLIN, 0};
    int polled = 0;
    // A process descriptor becomes readable when its process ends, so poll returns 0 only if the
    // limit passed first.
    while ((polled = poll(&ready, 1, static_cast<int>(limit.count()))) < 0 && errno == EINTR) {
    }
    close(watch);
    if (polled == 0) {
      return std::nullopt;
    }
  }
  int status = 0;
  pid_t done = 0;
  // Once the descriptor has reported the end, a blocking waitpid returns at once. Without a
  // descriptor the child is looked at a single time, and a running one gives 0.
  while ((done = waitpid(pid, &status, watch >= 0 ? 0 : WNOHANG)) < 0 && errno == EINTR) {
  }
  if (done == 0) {
    return std::nullopt;
  }
  return done == pid ? exitCode(status) : -1;
}

int ChildProcess::waitForExit(pid_t pid) {
  int status = 0;
  pid_t done = 0;
  while ((done = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
  }
  return done == pid ? exitCode(status) : -1;
}

}  // namespace vumo
