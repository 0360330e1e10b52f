// vumo-devservice: the Vumo web service's side of the protocol, on 127.0.0.1, for tests and demos.
#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>

#include "devservice/DevService.h"

namespace {

constexpr const char* usage =
    "usage: vumo-devservice [--port N] [--db FILE|:memory:] [--account email:password:name]...\n"
    "                       [--cert FILE --key FILE] [--admin]\n"
    "                       [--throttle-failures N] [--throttle-window SECONDS]\n"
    "                       [--keep-alive-timeout SECONDS]\n"
    "With --port 0 (the default) a free port is chosen; the first line printed is the port.\n";

bool number(const char* text, long long& out) {
  try {
    std::size_t used = 0;
    out = std::stoll(text, &used);
    return used == std::string(text).size();
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vumo::devservice;
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    long long n = 0;
    if (arg == "--help" || arg == "-h") {
      std::cout << usage;
      return 0;
    } else if (arg == "--admin") {
      options.admin = true;
    } else if (!hasValue) {
      std::cerr << usage;
      return 2;
    } else if (arg == "--port" && number(argv[i + 1], n) && n >= 0 && n <= 65535) {
      options.port = static_cast<int>(n);
      ++i;
    } else if (arg == "--db") {
      options.database = argv[++i];
    } else if (arg == "--account") {
      const auto account = parseAccount(argv[++i]);
      if (!account) {
        std::cerr << "--account wants email:password:name\n";
        return 2;
      }
      options.accounts.push_back(*account);
    } else if (arg == "--cert") {
      options.certFile = argv[++i];
    } else if (arg == "--key") {
      options.keyFile = argv[++i];
    } else if (arg == "--throttle-failures" && number(argv[i + 1], n) && n > 0) {
      options.throttleFailures = static_cast<int>(n);
      ++i;
    } else if (arg == "--throttle-window" && number(argv[i + 1], n) && n > 0) {
      options.throttleWindow = std::chrono::seconds(n);
      ++i;
    } else if (arg == "--keep-alive-timeout" && number(argv[i + 1], n) && n > 0) {
      options.keepAliveTimeout = std::chrono::seconds(n);
      ++i;
    } else {
      std::cerr << usage;
      return 2;
    }
  }

  // Block the stop signals before any thread starts, so only sigwait below sees them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  std::string error;
  auto service = DevService::start(options, &error);
  if (!service) {
    std::cerr << "vumo-devservice: " << error << "\n";
    return 1;
  }
  std::printf("%d\n", service->port());
  std::fflush(stdout);
  std::cerr << "vumo-devservice: serving " << service->origin() << (options.admin ? " (admin on)" : "")
            << "\n";

  int received = 0;
  sigwait(&signals, &received);
  service->stop();
  return 0;
}
