/*
 * Starts a private dbus-daemon and keeps its pid and address while the object lives. The
 * constructor writes a configuration into the caller's folder, spawns the daemon with its standard
 * output on a pipe and reads the address from there up to the newline. The destructor ends the
 * daemon and reaps it. If the pipe or the spawn fails, address() stays empty.
 */
#pragma once

// A session bus daemon of a test's own, with no service folders: nothing can
// be started on demand, so only what the test starts answers on it.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

extern char** environ;

namespace vumo::test {

class BareBus {
 public:
  explicit BareBus(const std::filesystem::path& dir) {
    const auto config = dir / "bus.conf";
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // daemon reads it.
    std::ofstream(config) << "<busconfig><type>session</type><listen>unix:dir=" << dir.string()
                          << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                          << "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                          << "<allow own=\"*\"/></policy></busconfig>";
    int fds[2];
    if (pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::string configArg = "--config-file=" + config.string();
    char* argv[] = {const_cast<char*>("dbus-daemon"), configArg.data(), const_cast<char*>("--nofork"),
                    const_cast<char*>("--print-address=1"), nullptr};
    if (posix_spawnp(&pid_, "dbus-daemon", &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // With this copy of the write end closed, read() returns 0 once the daemon exits, which ends
    // the loop before the deadline.
    close(fds[1]);
    // The daemon prints its address once it listens; bound the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // A blocking read would wait past the deadline if the daemon stayed silent.
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    char c;
    while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
      ssize_t n = read(fds[0], &c, 1);
      if (n == 1 && c == '\n') break;
      if (n == 1) address_ += c;
      if (n == 0) break;
      if (n < 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    close(fds[0]);
  }
  ~BareBus() {
    // The guard matters: kill() with -1 would signal every process the user may signal.
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& address() const { return address_; }

 private:
  pid_t pid_ = -1;
  std::string address_;
};

}  // namespace vumo::test
