/*
 * Turns exchanges and outcomes into CBOR maps and back, and moves them over file descriptors as
 * frames with a fixed head. The decoders check that a field is there and has its type before they
 * take it, and give nullopt for the whole message otherwise, so nothing half-read reaches a
 * caller. The frame functions build on one loop, poll and then read or write, in which a single
 * deadline covers the whole transfer. No state is kept between calls: after a failed read or write
 * the stream may stand in the middle of a frame, and the caller has to give it up.
 */
#include "HttpWire.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <nlohmann/json.hpp>

namespace vumo::http::wire {
namespace {

using json = nlohmann::json;

// A CBOR byte string, not a text string, so that any bytes make a valid message. The decoders
// accept only this type for such a field, so both sides must change together.
json bytes(const std::string& text) {
  return json::binary(json::binary_t::container_type(text.begin(), text.end()));
}

// A missing key and a value of another type both give nullopt; an empty value gives an empty
// string, so callers test the optional and not the text.
std::optional<std::string> bytesAt(const json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_binary()) {
    return std::nullopt;
  }
  const auto& data = found->get_binary();
  return std::string(data.begin(), data.end());
}

std::optional<json> parsed(std::string_view message) {
  // The flags ask for strict reading (bytes left over after the value are an error) and for no
  // exceptions: broken or empty input comes back as a discarded value.
  auto document = json::from_cbor(message.begin(), message.end(), true, false);
  if (document.is_discarded() || !document.is_object()) {
    return std::nullopt;
  }
  return document;
}

}  // namespace

std::string encodeExchange(const Exchange& exchange) {
  json headers = json::array();
  for (const auto& [name, value] : exchange.headers) {
    // An array of pairs instead of a map keeps the headers' order and lets a name occur twice.
    headers.push_back(json::array({bytes(name), bytes(value)}));
  }
  // A count of zero or more is written as CBOR's unsigned type even when it comes from a signed
  // number, which is what decodeExchange demands; a negative time would be refused there.
  const json message = {{"method", exchange.method},
                        {"url", bytes(exchange.url)},
                        {"headers", std::move(headers)},
                        {"body", bytes(exchange.body)},
                        {"idleTimeoutMs", exchange.idleTimeout.count()},
                        {"deadlineMs", exchange.deadline.count()},
                        {"caFile", bytes(exchange.caFile)},
                        {"maxBodyBytes", exchange.maxBodyBytes}};
  const auto encoded = json::to_cbor(message);
  return std::string(encoded.begin(), encoded.end());
}

std::optional<Exchange> decodeExchange(std::string_view message) {
  const auto document = parsed(message);
  if (!document) {
    return std::nullopt;
  }
  const auto method = document->find("method");
  const auto headers = document->find("headers");
  const auto timeout = document->find("idleTimeoutMs");
  const auto deadline = document->find("deadlineMs");
  const auto maxBody = document->find("maxBodyBytes");
  auto url = bytesAt(*document, "url");
  auto body = bytesAt(*document, "body");
  auto caFile = bytesAt(*document, "caFile");
  // All types are settled before the first get, which throws on a value it cannot convert. Keys
  // not looked up here are ignored.
  if (method == document->end() || !method->is_string() || headers == document->end() ||
      !headers->is_array() || timeout == document->end() || !timeout->is_number_unsigned() ||
      deadline == document->end() || !deadline->is_number_unsigned() || maxBody == document->end() ||
      !maxBody->is_number_unsigned() || !url || !body || !caFile) {
    return std::nullopt;
  }
  Exchange exchange;
  exchange.method = method->get<std::string>();
  exchange.url = std::move(*url);
  exchange.body = std::move(*body);
  exchange.caFile = std::move(*caFile);
  exchange.idleTimeout = std::chrono::milliseconds(timeout->get<std::int64_t>());
  exchange.deadline = std::chrono::milliseconds(deadline->get<std::int64_t>());
  exchange.maxBodyBytes = maxBody->get<std::size_t>();
  for (const auto& header : *headers) {
    // The size is tested first, since indexing a const array past its end is undefined. One bad
    // header refuses the whole exchange, so that no request goes out without it.
    if (!header.is_array() || header.size() != 2 || !header[0].is_binary() || !header[1].is_binary()) {
      return std::nullopt;
    }
    const auto& name = header[0].get_binary();
    const auto& value = header[1].get_binary();
    exchange.headers.emplace_back(std::string(name.begin(), name.end()),
                                  std::string(value.begin(), value.end()));
  }
  return exchange;
}

// Two shapes, told apart by the key "failure". The optional fields are written as null when they
// are empty, because decodeOutcome takes a missing key for a broken message.
std::string encodeOutcome(const Outcome& outcome) {
  json message;
  if (outcome) {
    message = {{"status", outcome->status},
               {"body", bytes(outcome->body)},
               {"bodyComplete", outcome->bodyComplete},
               {"retryAfter", outcome->retryAfter ? bytes(*outcome->retryAfter) : json(nullptr)}};
  } else {
    const auto& proxy = outcome.error().refusingProxy;
    message = {{"failure", outcome.error().text}, {"refusingProxy", proxy ? json(*proxy) : json(nullptr)}};
  }
  const auto encoded = json::to_cbor(message);
  return std::string(encoded.begin(), encoded.end());
}

// Two layers: nullopt is a message that cannot be read, while an Outcome holding an error is a
// failure that was sent and read correctly.
std::optional<Outcome> decodeOutcome(std::string_view message) {
  const auto document = parsed(message);
  if (!document) {
    return std::nullopt;
  }
  if (const auto failure = document->find("failure"); failure != document->end()) {
    const auto proxy = document->find("refusingProxy");
    if (!failure->is_string() || proxy == document->end() || !(proxy->is_null() || proxy->is_string())) {
      return std::nullopt;
    }
    Failure decoded{failure->get<std::string>(), std::nullopt};
    if (proxy->is_string()) {
      decoded.refusingProxy = proxy->get<std::string>();
    }
    return Outcome(unexpected(std::move(decoded)));
  }
  const auto status = document->find("status");
  const auto complete = document->find("bodyComplete");
  const auto retryAfter = document->find("retryAfter");
  auto body = bytesAt(*document, "body");
  // A status such as 200 comes back from CBOR as an unsigned number; is_number_integer holds for
  // both signed and unsigned ones.
  if (status == document->end() || !status->is_number_integer() || complete == document->end() ||
      !complete->is_boolean() || retryAfter == document->end() || !body) {
    return std::nullopt;
  }
  Answer answer{status->get<long>(), std::move(*body), complete->get<bool>(), std::nullopt};
  if (!retryAfter->is_null()) {
    auto value = bytesAt(*document, "retryAfter");
    if (!value) {
      return std::nullopt;
    }
    answer.retryAfter = std::move(*value);
  }
  return Outcome(std::move(answer));
}

namespace {

using Clock = std::chrono::steady_clock;

enum class Wait { ready, timedOut, failed };

// Waits until fd is ready for `events`, or the deadline; with none, for good.
Wait waitFor(int fd, short events, const Deadline& deadline) {
  for (;;) {
    int timeoutMs = -1;
    if (deadline) {
      // Worked out anew in each round, so interruptions do not lengthen the wait. Rounded up: 0.4
      // ms left becomes 1, where 0 would make poll return at once and the loop spin until the
      // deadline.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
      if (left.count() <= 0) {
        return Wait::timedOut;
      }
      // The cap keeps the value within an int. A wait of 150 s takes rounds of 60, 60 and 30 s.
      timeoutMs = static_cast<int>(std::min<std::int64_t>(left.count(), 60000));
    }
    pollfd watch{fd, events, 0};
    const int ready = poll(&watch, 1, timeoutMs);
    // A hang-up or an error on the descriptor counts as ready too; the read or write that follows
    // finds out which it is.
    if (ready > 0) {
      return Wait::ready;
    }
    if (ready < 0 && errno != EINTR) {
      return Wait::failed;
    }
  }
}

// Every byte, or the reason why not.
Expected<void, ReadFailure> readAll(int fd, char* data, std::size_t size, const Deadline& deadline) {
  // A size of zero succeeds without touching the descriptor, which is how the body of an empty
  // frame is read.
  std::size_t done = 0;
  while (done < size) {
    switch (waitFor(fd, POLLIN, deadline)) {
      case Wait::ready:
        break;
      case Wait::timedOut:
        return unexpected(ReadFailure::timedOut);
      case Wait::failed:
        return unexpected(ReadFailure::ended);
    }
    const ssize_t got = ::read(fd, data + done, size - done);
    if (got > 0) {
      done += static_cast<std::size_t>(got);
    } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
      // An end of file halfway through is reported like one before the first byte.
      return unexpected(ReadFailure::ended);
    }
  }
  return {};
}

// The deadline is tested between writes, so it binds only on a non-blocking descriptor. On false,
// part of the data may already be with the peer.
bool writeAll(int fd, const char* data, std::size_t size, const Deadline& deadline) {
  std::size_t done = 0;
  while (done < size) {
    if (waitFor(fd, POLLOUT, deadline) != Wait::ready) {
      return false;
    }
    const ssize_t put = ::write(fd, data + done, size - done);
    if (put >= 0) {
      done += static_cast<std::size_t>(put);
    } else if (errno != EINTR && errno != EAGAIN) {
      return false;
    }
  }
  return true;
}

// Both are below 128: readFrame compares them with unsigned bytes, and a higher value would be
// negative where char is signed and never match.
constexpr std::array<char, 2> mark{'V', 'N'};

}  // namespace

bool writeFrame(int fd, std::string_view message, Deadline deadline) {
  // Tested before the narrowing below, so the length fits its 32 bits. A message of exactly
  // maxFrameBytes still passes.
  if (message.size() > maxFrameBytes) {
    return false;
  }
  const auto length = static_cast<std::uint32_t>(message.size());
  // For a message of 300 bytes (0x012C) in version 2 the head is V, N, 0, 2, 0, 0, 1, 44.
  const std::array<char, headBytes> head{mark[0],
                                         mark[1],
                                         static_cast<char>(version >> 8),
                                         static_cast<char>(version & 0xff),
                                         static_cast<char>(length >> 24),
                                         static_cast<char>(length >> 16),
                                         static_cast<char>(length >> 8),
                                         static_cast<char>(length)};
  // One write for a small message, so that it reaches the peer in one piece.
  std::string frame(head.begin(), head.end());
  frame.append(message);
  return writeAll(fd, frame.data(), frame.size(), deadline);
}

Expected<std::string, ReadFailure> readFrame(int fd, Deadline deadline) {
  std::array<unsigned char, headBytes> head{};
  if (auto read = readAll(fd, reinterpret_cast<char*>(head.data()), head.size(), deadline); !read) {
    return unexpected(read.error());
  }
  // Looked at before the length, whose meaning depends on the version. The rest of the frame stays
  // unread.
  if (head[0] != mark[0] || head[1] != mark[1] ||
      ((std::uint16_t{head[2]} << 8) | std::uint16_t{head[3]}) != version) {
    return unexpected(ReadFailure::otherVersion);
  }
  // Widened before the shift: a plain byte would be promoted to int, and 0x80 << 24 does not fit
  // in one.
  const std::uint32_t length = (std::uint32_t{head[4]} << 24) | (std::uint32_t{head[5]} << 16) |
                               (std::uint32_t{head[6]} << 8) | std::uint32_t{head[7]};
  if (length > maxFrameBytes) {
    return unexpected(ReadFailure::malformed);
  }
  std::string message(length, '\0');
  if (auto read = readAll(fd, message.data(), message.size(), deadline); !read) {
    return unexpected(read.error());
  }
  return message;
}

}  // namespace vumo::http::wire
