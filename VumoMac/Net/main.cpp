// vumo-net: the agent's HTTP requests, in a process of their own, so that the
// agent never loads libcurl and the TLS libraries behind it. The agent writes
// one request at a time on standard input and reads its outcome on standard
// output (vumo/HttpWire.h); the end of standard input ends the helper. The
// token crosses only that pipe.

#include <signal.h>
#include <unistd.h>

#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include "CoreDumps.h"
#include "vumo/CurlChannel.h"
#include "vumo/HttpWire.h"

int main() {
  vumo::CoreDumps::disable();
#if defined(__linux__)
  // Nothing to finish for an agent that is gone. (One gone before this line
  // has closed the pipe: the first read ends the helper.)
  prctl(PR_SET_PDEATHSIG, SIGKILL);
#endif
  namespace wire = vumo::http::wire;
  vumo::http::CurlChannel channel;
  while (const auto message = wire::readFrame(STDIN_FILENO)) {
    const auto exchange = wire::decodeExchange(*message);
    const vumo::http::Outcome outcome =
        exchange ? channel.perform(*exchange)
                 : vumo::http::Outcome(vumo::unexpected(vumo::http::Failure{"pedido ilegível"}));
    if (!wire::writeFrame(STDOUT_FILENO, wire::encodeOutcome(outcome))) {
      return 1;
    }
  }
  return 0;
}
