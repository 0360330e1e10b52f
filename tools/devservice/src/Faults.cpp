/*
 * Keeps an ordered list of simulated failures and decides, request by request, which of them
 * apply. parseFault turns a JSON body into a checked Fault, add appends it, take picks what acts
 * on one request and uses it up, and describe reports what is left. The list and its counters sit
 * behind one mutex, which take holds while it reads, counts down and removes. parseFault touches
 * no shared state.
 */
#include "Faults.h"

#include <string_view>

namespace vumo::devservice {
namespace {

const char* kindName(Fault::Kind kind) {
  switch (kind) {
    case Fault::Kind::fail:
      return "fail";
    case Fault::Kind::delay:
      return "delay";
    case Fault::Kind::close:
      return "close";
    case Fault::Kind::closeMidway:
      return "close_midway";
    case Fault::Kind::redirect:
      return "redirect";
    case Fault::Kind::trickle:
      return "trickle";
  }
  return "?";
}

bool matches(const Fault& f, const std::string& method, const std::string& path) {
  return (f.method.empty() || f.method == method) && (f.path.empty() || f.path == path);
}

}  // namespace

void Faults::add(Fault fault) {
  const std::lock_guard lock(mutex_);
  faults_.push_back(std::move(fault));
}

void Faults::clear() {
  const std::lock_guard lock(mutex_);
  faults_.clear();
}

// Walks the faults in the order they were added. Matching delays add up, while only the first
// other match becomes the action; a later one is skipped without losing a use. With two one-shot
// fail faults, request 1 gets the first and request 2 the second.
FaultPlan Faults::take(const std::string& method, const std::string& path) {
  const std::lock_guard lock(mutex_);
  FaultPlan plan;
  for (auto& f : faults_) {
    if (f.remaining == 0 || !matches(f, method, path)) continue;
    // Counted down before `remaining`: with after 2 and remaining 1, a lone fault lets two
    // matching requests pass, hits the third and is then removed.
    if (f.after > 0) {
      --f.after;
      continue;
    }
    if (f.kind == Fault::Kind::delay) {
      plan.delay += f.delay;
    } else if (plan.action) {
      continue;
    } else {
      plan.action = f;
    }
    if (f.remaining > 0) --f.remaining;
  }
  // Used-up faults go; a negative count is not decremented above, so it stays until clear().
  std::erase_if(faults_, [](const Fault& f) { return f.remaining == 0; });
  return plan;
}

nlohmann::json Faults::describe() const {
  const std::lock_guard lock(mutex_);
  auto out = nlohmann::json::array();
  for (const auto& f : faults_) {
    out.push_back({{"kind", kindName(f.kind)},
                   {"method", f.method},
                   {"path", f.path},
                   {"remaining", f.remaining},
                   {"after", f.after},
                   {"status", f.status},
                   {"ms", f.delay.count()},
                   {"location", f.location},
                   {"retry_after", f.retryAfter ? nlohmann::json(*f.retryAfter) : nlohmann::json()}});
  }
  return out;
}

std::optional<Fault> parseFault(Fault::Kind kind, const nlohmann::json& body, std::string& error) {
  if (!body.is_object()) {
    error = "the body must be a JSON object";
    return std::nullopt;
  }
  Fault f;
  f.kind = kind;
  // Delays act on every match unless told otherwise; the others on the next one.
  f.remaining = kind == Fault::Kind::delay ? -1 : 1;
  // Set before the body is read, so a status given there still replaces it.
  if (kind == Fault::Kind::redirect) f.status = 307;
  try {
    f.method = body.value("method", std::string());
    f.path = body.value("path", std::string());
    f.remaining = body.value("count", f.remaining);
    f.after = body.value("after", f.after);
    f.status = body.value("status", f.status);
    f.body = body.value("body", std::string());
    f.contentType = body.value("content_type", f.contentType);
    f.delay = std::chrono::milliseconds(body.value("ms", 0LL));
    f.location = body.value("location", std::string());
    f.length = body.value("length", f.length);
    // Null counts as missing here. A negative or fractional number is not unsigned, so it reaches
    // the string conversion, which throws, and is refused as a wrong type.
    if (const auto retryAfter = body.find("retry_after");
        retryAfter != body.end() && !retryAfter->is_null()) {
      // Seconds as a number, or any text (an HTTP date, or something a client must survive).
      f.retryAfter = retryAfter->is_number_unsigned() ? std::to_string(retryAfter->get<unsigned long long>())
                                                      : retryAfter->get<std::string>();
    }
  } catch (const nlohmann::json::exception&) {
    error = "a member has the wrong type";
    return std::nullopt;
  }
  // take() skips and then removes a fault with 0 uses, so it would never act.
  if (f.remaining == 0) {
    error = "count must not be 0";
    return std::nullopt;
  }
  if (f.after < 0) {
    error = "after must not be negative";
    return std::nullopt;
  }
  if (f.status < 100 || f.status > 599) {
    error = "status must be 100 to 599";
    return std::nullopt;
  }
  if ((kind == Fault::Kind::delay || kind == Fault::Kind::trickle) &&
      (f.delay.count() <= 0 || f.delay > std::chrono::minutes(5))) {
    error = "ms must be above 0 and at most 300000";
    return std::nullopt;
  }
  // A CR or LF would end the header line and start another. The string_view is given its length of
  // 3 because the NUL would otherwise end the literal.
  if (f.location.find_first_of("\r\n") != std::string::npos ||
      f.contentType.find_first_of("\r\n") != std::string::npos ||
      (f.retryAfter && f.retryAfter->find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)) {
    error = "header values must be one line";
    return std::nullopt;
  }
  if (f.retryAfter && kind != Fault::Kind::fail) {
    error = "retry_after goes with fail only";
    return std::nullopt;
  }
  if (kind == Fault::Kind::redirect && f.location.empty()) {
    error = "location is required";
    return std::nullopt;
  }
  return f;
}

}  // namespace vumo::devservice
