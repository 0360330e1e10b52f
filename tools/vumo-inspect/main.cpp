// vumo-inspect: the core without the app, for developers and scripts. Every
// subcommand writes one JSON document to standard output.
#include <iostream>
#include <string_view>

#include "Inspect.h"

namespace {

struct Subcommand {
  std::string_view name;
  int (*run)(int argc, char** argv);
  std::string_view usage;
};

// One line per subcommand; each lives in its own file.
constexpr Subcommand subcommands[] = {
    {"devices", vumo::inspect::devices, "devices [--home DIR]"},
    {"events", vumo::inspect::events, "events --device ID [--home DIR]"},
    {"report", vumo::inspect::report,
     "report --device ID --day YYYY-MM-DD --tz ZONE [--home DIR] [--names FILE]"},
    {"days", vumo::inspect::days, "days --tz ZONE --now ISO-8601 [--last-sent YYYY-MM-DD] [--home DIR]"},
};

int usage(std::ostream& out, int status) {
  out << "usage: vumo-inspect SUBCOMMAND [OPTIONS]\n";
  for (const Subcommand& command : subcommands) {
    out << "  vumo-inspect " << command.usage << '\n';
  }
  out << "--home defaults to $HOME. Failures print {\"failure\": ...} and exit "
      << vumo::inspect::failureStatus << ".\n";
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    return usage(std::cerr, vumo::inspect::usageStatus);
  }
  const std::string_view name = argv[1];
  if (name == "--help" || name == "-h" || name == "help") {
    return usage(std::cout, 0);
  }
  for (const Subcommand& command : subcommands) {
    if (command.name == name) {
      try {
        return command.run(argc - 2, argv + 2);
      } catch (const std::exception& error) {
        std::cerr << "vumo-inspect: " << error.what() << '\n';
        return 1;
      }
    }
  }
  return usage(std::cerr, vumo::inspect::usageStatus);
}
