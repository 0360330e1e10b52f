#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace vumo::devservice {

// Why an upload document is refused: a stable code for tests and a sentence for people.
struct Problem {
  std::string code;
  std::string detail;
};

// The usage document exactly as the agent must write it; nullopt when it is acceptable.
std::optional<Problem> usageProblem(const nlohmann::json& document);

// Parses JSON text; `duplicateMember` tells whether some object repeated a member name, which a
// plain parse hides by keeping the last value. Discarded when the text is not JSON.
nlohmann::json parseJson(const std::string& text, bool& duplicateMember);

// True for "%04d-%02d-%02d" text naming a day that exists.
bool isDayKey(const std::string& text);

}  // namespace vumo::devservice
