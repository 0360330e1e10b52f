#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vumo/Http.h"

// The exchanges between the agent and its network helper (vumo-net), over
// the helper's standard input and output: each message is a frame, a 4-byte
// big-endian length and then the message in CBOR, nlohmann's binary JSON,
// which carries the bodies' bytes as they are (text JSON could not hold a body
// that is not UTF-8). The agent writes one Exchange and reads one Outcome.
namespace vumo::http::wire {

// Larger than any request or answer the agent makes (answers are bounded by maxBodyBytes).
inline constexpr std::uint32_t maxFrameBytes = 256u * 1024 * 1024;

std::string encodeExchange(const Exchange& exchange);
std::optional<Exchange> decodeExchange(std::string_view message);
std::string encodeOutcome(const Outcome& outcome);
std::optional<Outcome> decodeOutcome(std::string_view message);

// Blocking, whole frames, retried on EINTR. Writing false: the peer is gone.
// Reading nothing: end of file, an error, or a frame that is not one.
bool writeFrame(int fd, std::string_view message);
std::optional<std::string> readFrame(int fd);

}  // namespace vumo::http::wire
