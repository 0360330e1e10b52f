/*
 * Checks a usage report, from JSON text down to its slot entries. parseJson reads the text and
 * flags repeated member names, which the parsed value can no longer show, so the caller has to
 * look at that flag as well. usageProblem then checks members, device, date, apps and slots in
 * that order and returns the first problem with a code and a message, or nullopt. appsProblem
 * collects the app names that slotsProblem needs, so apps must come first.
 */
#include "UsageDocument.h"

#include <fmt/format.h>

#include <chrono>
#include <set>
#include <vector>

namespace vumo::devservice {
namespace {

using nlohmann::json;

// The caller makes sure that from + count lies within the text; isDayKey checks the length first.
bool isDigits(const std::string& text, std::size_t from, std::size_t count) {
  for (std::size_t i = from; i < from + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

// Exactly these members, no more, no fewer.
std::optional<Problem> membersProblem(const json& object, const std::vector<std::string>& names,
                                      const std::string& where) {
  // Has to run before a member is read, as operator[] on a const object needs the key to exist.
  if (!object.is_object()) return Problem{"not_object", where + " must be an object"};
  for (const auto& name : names) {
    if (!object.contains(name)) return Problem{"missing_member", fmt::format("{} lacks \"{}\"", where, name)};
  }
  for (const auto& [key, value] : object.items()) {
    if (std::find(names.begin(), names.end(), key) == names.end()) {
      return Problem{"unexpected_member", fmt::format("{} has an unexpected member \"{}\"", where, key)};
    }
  }
  return std::nullopt;
}

// bundle_id must repeat name: the report keeps display names only.
std::optional<Problem> nameProblem(const json& entry, const std::string& where) {
  // Both members must exist already; the callers run membersProblem first.
  if (!entry["name"].is_string() || !entry["bundle_id"].is_string()) {
    return Problem{"bad_name", where + ": name and bundle_id must be strings"};
  }
  const auto& name = entry["name"].get_ref<const std::string&>();
  // An empty name is legal: the agent names an app with an empty identifier that way, and
  // refusing it would hold that day back on every pass.
  if (entry["bundle_id"].get_ref<const std::string&>() != name) {
    return Problem{"bundle_id_mismatch", where + ": bundle_id differs from name"};
  }
  return std::nullopt;
}

// The parser stores non-negative integers as unsigned and negative ones as signed. A value above
// the long long range gives nullopt, and so does a floating-point number, even 5.0.
std::optional<long long> integer(const json& value) {
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<long long>::max())) return std::nullopt;
    return static_cast<long long>(v);
  }
  if (value.is_number_integer()) return value.get<long long>();
  return std::nullopt;
}

std::optional<Problem> appsProblem(const json& apps, std::set<std::string>& names) {
  if (!apps.is_array()) return Problem{"bad_apps", "apps must be an array"};
  const std::string* previous = nullptr;
  for (std::size_t i = 0; i < apps.size(); ++i) {
    const auto where = fmt::format("apps[{}]", i);
    const auto& entry = apps[i];
    if (auto p = membersProblem(entry, {"bundle_id", "name", "seconds"}, where)) return p;
    if (auto p = nameProblem(entry, where)) return p;
    const auto seconds = integer(entry["seconds"]);
    if (!seconds || *seconds <= 0)
      return Problem{"bad_seconds", where + ": seconds must be an integer above 0"};
    const auto& name = entry["name"].get_ref<const std::string&>();
    // Asked before the order check, which a repeat would fail too: the names a, b, a report
    // duplicate_app, not apps_not_sorted.
    if (!names.insert(name).second)
      return Problem{"duplicate_app", where + ": \"" + name + "\" appears twice"};
    // Byte order of UTF-8 is code-point order.
    if (previous && !(*previous < name))
      return Problem{"apps_not_sorted", where + ": apps must be sorted by name"};
    // Points into `apps`, which does not change during the loop, so no copy is needed.
    previous = &name;
  }
  return std::nullopt;
}

std::optional<Problem> slotsProblem(const json& slots, const std::set<std::string>& appNames) {
  if (!slots.is_array()) return Problem{"bad_slots", "slots must be an array"};
  std::optional<std::pair<long long, std::string>> previous;
  for (std::size_t i = 0; i < slots.size(); ++i) {
    const auto where = fmt::format("slots[{}]", i);
    const auto& entry = slots[i];
    if (auto p = membersProblem(entry, {"slot", "bundle_id", "name", "seconds"}, where)) return p;
    if (auto p = nameProblem(entry, where)) return p;
    const auto slot = integer(entry["slot"]);
    if (!slot || *slot < 0 || *slot > 95)
      return Problem{"bad_slot", where + ": slot must be an integer 0 to 95"};
    const auto seconds = integer(entry["seconds"]);
    if (!seconds || *seconds < 1 || *seconds > 900) {
      return Problem{"bad_seconds", where + ": seconds must be an integer 1 to 900"};
    }
    std::pair<long long, std::string> key{*slot, entry["name"].get<std::string>()};
    // Pairs compare by slot, then name, so (3, "b") comes before (4, "a"). The previous entry is
    // enough to look at, since a repeat further back breaks the order: (5, "a"), (5, "b"), (5,
    // "a") gives slots_not_sorted.
    if (previous && *previous == key) {
      return Problem{"duplicate_slot_app", where + ": \"" + key.second + "\" appears twice in one slot"};
    }
    if (previous && !(*previous < key)) {
      return Problem{"slots_not_sorted", where + ": slots must be sorted by slot, then name"};
    }
    // A slot value that rounds above 0 makes the day's value above 0 as well.
    if (!appNames.contains(key.second)) {
      return Problem{"slot_app_not_in_apps", where + ": \"" + key.second + "\" is missing from apps"};
    }
    previous = std::move(key);
  }
  return std::nullopt;
}

}  // namespace

json parseJson(const std::string& text, bool& duplicateMember) {
  duplicateMember = false;
  // One set of names for each object still open, so the same name in a nested object is no repeat:
  // {"a":1,"b":{"a":2}} leaves the flag false, while {"a":1,"a":2} sets it.
  std::vector<std::set<std::string>> open;
  const json::parser_callback_t watch = [&](int, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::object_start) {
      open.emplace_back();
    } else if (event == json::parse_event_t::object_end && !open.empty()) {
      open.pop_back();
    } else if (event == json::parse_event_t::key && !open.empty() && parsed.is_string()) {
      if (!open.back().insert(parsed.get<std::string>()).second) duplicateMember = true;
    }
    // True keeps the parsed value; false would drop it from the result.
    return true;
  };
  // With exceptions off, malformed text gives a discarded value. That is not an object, so
  // usageProblem refuses it as not_object.
  return json::parse(text, watch, false);
}

bool isDayKey(const std::string& text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  // Only digits get past here, so std::stoi below cannot throw.
  if (!isDigits(text, 0, 4) || !isDigits(text, 5, 2) || !isDigits(text, 8, 2)) return false;
  const std::chrono::year_month_day day{
      std::chrono::year{std::stoi(text.substr(0, 4))},
      std::chrono::month{static_cast<unsigned>(std::stoi(text.substr(5, 2)))},
      std::chrono::day{static_cast<unsigned>(std::stoi(text.substr(8, 2)))}};
  // Refuses days the calendar lacks: 2023-02-29 fails, 2024-02-29 passes.
  return day.ok();
}

std::optional<Problem> usageProblem(const json& document) {
  if (auto p = membersProblem(document, {"device", "date", "apps", "slots"}, "the document")) return p;
  if (!document["device"].is_string() || document["device"].get_ref<const std::string&>().empty()) {
    return Problem{"bad_device", "device must be a non-empty string"};
  }
  if (!document["date"].is_string() || !isDayKey(document["date"].get<std::string>())) {
    return Problem{"bad_date", "date must be a real day written YYYY-MM-DD"};
  }
  std::set<std::string> names;
  if (auto p = appsProblem(document["apps"], names)) return p;
  return slotsProblem(document["slots"], names);
}

}  // namespace vumo::devservice
