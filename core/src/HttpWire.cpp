#include "vumo/HttpWire.h"

#include <array>
#include <nlohmann/json.hpp>

#include "PosixFiles.h"

namespace vumo::http::wire {
namespace {

using json = nlohmann::json;

json bytes(const std::string& text) {
  return json::binary(json::binary_t::container_type(text.begin(), text.end()));
}

std::optional<std::string> bytesAt(const json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_binary()) {
    return std::nullopt;
  }
  const auto& data = found->get_binary();
  return std::string(data.begin(), data.end());
}

std::optional<json> parsed(std::string_view message) {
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
    headers.push_back(json::array({bytes(name), bytes(value)}));
  }
  const json message = {{"method", exchange.method},
                        {"url", bytes(exchange.url)},
                        {"headers", std::move(headers)},
                        {"body", bytes(exchange.body)},
                        {"idleTimeoutMs", exchange.idleTimeout.count()},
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
  const auto maxBody = document->find("maxBodyBytes");
  auto url = bytesAt(*document, "url");
  auto body = bytesAt(*document, "body");
  auto caFile = bytesAt(*document, "caFile");
  if (method == document->end() || !method->is_string() || headers == document->end() ||
      !headers->is_array() || timeout == document->end() || !timeout->is_number_unsigned() ||
      maxBody == document->end() || !maxBody->is_number_unsigned() || !url || !body || !caFile) {
    return std::nullopt;
  }
  Exchange exchange;
  exchange.method = method->get<std::string>();
  exchange.url = std::move(*url);
  exchange.body = std::move(*body);
  exchange.caFile = std::move(*caFile);
  exchange.idleTimeout = std::chrono::milliseconds(timeout->get<std::int64_t>());
  exchange.maxBodyBytes = maxBody->get<std::size_t>();
  for (const auto& header : *headers) {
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

std::string encodeOutcome(const Outcome& outcome) {
  json message;
  if (outcome) {
    message = {{"status", outcome->status},
               {"body", bytes(outcome->body)},
               {"bodyComplete", outcome->bodyComplete},
               {"retryAfter", outcome->retryAfter ? bytes(*outcome->retryAfter) : json(nullptr)}};
  } else {
    message = {{"failure", outcome.error().text}};
  }
  const auto encoded = json::to_cbor(message);
  return std::string(encoded.begin(), encoded.end());
}

std::optional<Outcome> decodeOutcome(std::string_view message) {
  const auto document = parsed(message);
  if (!document) {
    return std::nullopt;
  }
  if (const auto failure = document->find("failure"); failure != document->end()) {
    if (!failure->is_string()) {
      return std::nullopt;
    }
    return Outcome(unexpected(Failure{failure->get<std::string>()}));
  }
  const auto status = document->find("status");
  const auto complete = document->find("bodyComplete");
  const auto retryAfter = document->find("retryAfter");
  auto body = bytesAt(*document, "body");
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

bool writeFrame(int fd, std::string_view message) {
  if (message.size() > maxFrameBytes) {
    return false;
  }
  const auto length = static_cast<std::uint32_t>(message.size());
  const std::array<char, 4> prefix{static_cast<char>(length >> 24), static_cast<char>(length >> 16),
                                   static_cast<char>(length >> 8), static_cast<char>(length)};
  // One write for a small message, so that it reaches the peer in one piece.
  std::string frame(prefix.begin(), prefix.end());
  frame.append(message);
  return posix::writeAll(fd, frame.data(), frame.size());
}

std::optional<std::string> readFrame(int fd) {
  std::array<unsigned char, 4> prefix{};
  if (!posix::readAll(fd, reinterpret_cast<char*>(prefix.data()), prefix.size())) {
    return std::nullopt;
  }
  const std::uint32_t length = (std::uint32_t{prefix[0]} << 24) | (std::uint32_t{prefix[1]} << 16) |
                               (std::uint32_t{prefix[2]} << 8) | std::uint32_t{prefix[3]};
  if (length > maxFrameBytes) {
    return std::nullopt;
  }
  std::string message(length, '\0');
  if (!posix::readAll(fd, message.data(), message.size())) {
    return std::nullopt;
  }
  return message;
}

}  // namespace vumo::http::wire
