// vumo-net: the agent's HTTP requests, in a process of their own, so that the
// agent never loads libcurl and the TLS libraries behind it. The agent writes
// one request at a time on standard input and reads its outcome on standard
// output (HttpWire.h); the end of standard input ends the helper. The
// token crosses only that pipe. Each request goes the way the desktop's proxy
// settings say (DesktopProxies.h).

#include <signal.h>
#include <unistd.h>

#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include <algorithm>

#include "CoreDumps.h"
#include "DesktopProxies.h"
#include "HttpWire.h"
#include "vumo/CurlChannel.h"

int main() {
  vumo::CoreDumps::disable();
#if defined(__linux__)
  // Nothing to finish for an agent that is gone. (One gone before this line
  // has closed the pipe: the first read ends the helper.)
  prctl(PR_SET_PDEATHSIG, SIGKILL);
#endif
  namespace wire = vumo::http::wire;
  vumo::net::DesktopProxies desktop;
  vumo::http::CurlChannel channel([&desktop](const std::string& url) { return desktop.forURL(url); });
  for (;;) {
    const auto message = wire::readFrame(STDIN_FILENO);
    if (!message) {
      if (message.error() == wire::ReadFailure::otherVersion) {
        // An agent from before an upgrade: our version tells it that we differ.
        wire::writeFrame(STDOUT_FILENO, {});
        return 2;
      }
      return message.error() == wire::ReadFailure::ended ? 0 : 1;
    }
    auto exchange = wire::decodeExchange(*message);
    if (exchange) {
      // Whatever the agent asks, no answer outgrows a frame.
      exchange->maxBodyBytes = std::min(exchange->maxBodyBytes, vumo::http::bodyBound);
    }
    const vumo::http::Outcome outcome =
        exchange ? channel.perform(*exchange)
                 : vumo::http::Outcome(vumo::unexpected(vumo::http::Failure{"pedido ilegível"}));
    if (!wire::writeFrame(STDOUT_FILENO, wire::encodeOutcome(outcome))) {
      return 1;
    }
  }
}
