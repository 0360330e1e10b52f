#include <gtest/gtest.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

extern char** environ;

namespace {

// The program as scripts and the demo run it: port 0, the chosen port alone on the first line.
class Program {
 public:
  explicit Program(std::vector<std::string> args) {
    int fds[2];
    if (pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    args.insert(args.begin(), VUMO_TOOL_VUMO_DEVSERVICE);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    out_ = fds[0];
  }
  ~Program() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
  }

  // The first line of standard output, waiting at most 10 s for it.
  std::string firstLine() {
    std::string line;
    char c = 0;
    pollfd p{out_, POLLIN, 0};
    while (poll(&p, 1, 10000) > 0 && read(out_, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }

  // Sends SIGTERM and waits (10 s at most) for the exit status.
  int terminate() {
    kill(pid_, SIGTERM);
    return exitStatus();
  }

  // The exit status, or 128 + the signal; -1 when it is still running after 10 s.
  int exitStatus() {
    for (int i = 0; i < 1000; ++i) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

TEST(DevServiceProgram, PrintsItsPortServesAndStopsOnSigterm) {
  Program program({"--port", "0", "--account", "demo@vumo.test:demo:Demo"});
  const auto line = program.firstLine();
  ASSERT_FALSE(line.empty());
  const int port = std::stoi(line);
  ASSERT_GT(port, 0);

  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(5);
  client.set_read_timeout(5);
  client.set_keep_alive(true);
  auto res = client.Post("/api/mobile/session", R"({"email":"demo@vumo.test","password":"demo"})",
                         "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(client.Get("/_admin/received")->status, 404) << "admin is off by default";

  // An idle kept-alive connection must not hold the exit up.
  EXPECT_EQ(program.terminate(), 0);
}

TEST(DevServiceProgram, RefusesBadOptions) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--account", "no-colons"}, {"--port", "http"}, {"--cert", "/nonexistent"}, {"--frobnicate"}}) {
    Program program(args);
    const int status = program.exitStatus();
    EXPECT_TRUE(status == 1 || status == 2) << args[0] << " gave " << status;
  }
}

}  // namespace
