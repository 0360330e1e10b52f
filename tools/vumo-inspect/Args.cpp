#include <algorithm>
#include <iostream>

#include "Inspect.h"
#include "vumo/Common.h"
#include "vumo/ScreenTime.h"

namespace vumo::inspect {

std::optional<Args> Args::parse(int argc, char** argv, std::initializer_list<std::string_view> valued,
                                std::initializer_list<std::string_view> flags) {
  Args args;
  for (int i = 0; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (std::find(flags.begin(), flags.end(), arg) != flags.end()) {
      args.flags_[std::string(arg)] = true;
    } else if (std::find(valued.begin(), valued.end(), arg) != valued.end()) {
      if (i + 1 >= argc) {
        std::cerr << "vumo-inspect: " << arg << " needs a value\n";
        return std::nullopt;
      }
      args.values_[std::string(arg)] = argv[++i];
    } else {
      std::cerr << "vumo-inspect: unexpected argument " << arg << '\n';
      return std::nullopt;
    }
  }
  return args;
}

std::optional<std::string> Args::value(std::string_view name) const {
  if (auto it = values_.find(name); it != values_.end()) {
    return it->second;
  }
  return std::nullopt;
}

bool Args::flag(std::string_view name) const { return flags_.contains(name); }

std::filesystem::path Args::home() const {
  if (auto home = value("--home")) {
    return *home;
  }
  return homeFolder();
}

void print(const nlohmann::json& document) {
  std::cout << document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
}

nlohmann::json readFailure(const std::error_code& error) {
  const char* failure = error == ScreenTime::ReadError::changing     ? "streamChanging"
                        : error == ScreenTime::ReadError::unreadable ? "streamUnreadable"
                                                                     : "cannotList";
  return {{"failure", failure}, {"error", error.message()}};
}

}  // namespace vumo::inspect
