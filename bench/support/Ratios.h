#pragma once

#include <functional>
#include <map>
#include <string>

// Runs the registered benchmarks with the usual console table, then calls
// `ratios` with each benchmark's CPU seconds per iteration (the median when
// repeated), keyed by name ("events", "devicesRemote/3"), and wall-clock
// seconds under the name followed by "@real", so the program can print its
// "ratio NAME VALUE" and "figure NAME VALUE" lines for scripts/bench.
namespace vumo::bench {

using Seconds = std::map<std::string, double>;

int runWithRatios(int argc, char** argv, const std::function<void(const Seconds&)>& ratios);

// Prints "ratio NAME VALUE NOTE" when both benchmarks ran: a over b.
void printRatio(const Seconds& seconds, const std::string& name, const std::string& a, const std::string& b,
                const std::string& note = "");

}  // namespace vumo::bench
