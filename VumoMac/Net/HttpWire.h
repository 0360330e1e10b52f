#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vumo/Http.h"

// The exchanges between the agent and its network helper (vumo-net), over
// the helper's standard input and output: each message is a frame, an 8-byte
// head ("VN", the version and the length, big-endian) and then the message in
// CBOR, nlohmann's binary JSON, which carries the bodies' bytes as they are
// (text JSON could not hold a body that is not UTF-8). The agent writes one
// Exchange and reads one Outcome.
//
// After a package upgrade the running agent starts the new helper, so the two
// may differ. The head keeps its shape in every version: each side reads the
// other's version before anything else and stops at one it does not speak. A
// helper answers such a request with an empty frame of its own version and
// ends. (The first helpers framed with a bare 4-byte length; to them this head
// reads as a length far past any cap, and to this side theirs as no version.)
namespace vumo::http::wire {

inline constexpr std::uint16_t version = 2;
inline constexpr std::size_t headBytes = 8;

// Bodies are bounded (bodyBound); the rest of a message (address, headers,
// CBOR's marks) is small. A length past this is refused before anything is
// allocated for it.
inline constexpr std::uint32_t maxFrameBytes = bodyBound + 64 * 1024;

// A point in time past which reading or writing gives up; none waits for good.
using Deadline = std::optional<std::chrono::steady_clock::time_point>;

enum class ReadFailure {
  ended,         // end of file or an error, whole frames only
  timedOut,      // the deadline passed first
  otherVersion,  // the peer speaks another version of this wire
  malformed,     // a head that is not one, or a length past the cap
};

std::string encodeExchange(const Exchange& exchange);
std::optional<Exchange> decodeExchange(std::string_view message);
std::string encodeOutcome(const Outcome& outcome);
std::optional<Outcome> decodeOutcome(std::string_view message);

// Whole frames, retried on EINTR; a non-blocking descriptor is waited for,
// up to the deadline. Writing false: the peer is gone, or the deadline passed.
bool writeFrame(int fd, std::string_view message, Deadline deadline = std::nullopt);
Expected<std::string, ReadFailure> readFrame(int fd, Deadline deadline = std::nullopt);

}  // namespace vumo::http::wire
