#pragma once

#include <filesystem>
#include <initializer_list>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace vumo::inspect {

// A subcommand's options: "--name value" pairs and bare flags.
class Args {
 public:
  // Fails on an option that is neither in `valued` nor in `flags`, or a
  // valued option without its value; the message says which.
  static std::optional<Args> parse(int argc, char** argv, std::initializer_list<std::string_view> valued,
                                   std::initializer_list<std::string_view> flags = {});

  std::optional<std::string> value(std::string_view name) const;
  bool flag(std::string_view name) const;
  // --home, else the current user's home folder.
  std::filesystem::path home() const;

 private:
  std::map<std::string, std::string, std::less<>> values_;
  std::map<std::string, bool, std::less<>> flags_;
};

// Writes one JSON document and a newline to standard output. Text that is
// not UTF-8 (a folder name, say) is printed with U+FFFD.
void print(const nlohmann::json& document);

// A device folder that could not be read, as a failure document: cannotList,
// streamChanging when its files would not hold still, or streamUnreadable
// when one of them could not be read (never totals from part of the folder).
nlohmann::json readFailure(const std::error_code& error);

// Exit status of a failure that was reported as JSON.
inline constexpr int failureStatus = 2;
// Exit status of a command line that could not be understood.
inline constexpr int usageStatus = 64;

// Each subcommand takes the arguments after its name and returns the exit status.
int devices(int argc, char** argv);
int events(int argc, char** argv);
int report(int argc, char** argv);
int days(int argc, char** argv);

}  // namespace vumo::inspect
