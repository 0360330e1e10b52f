#pragma once

#include <string_view>

#include "vumo/Common.h"

namespace vumo::test {

// The timestamp of an ISO 8601 time with an explicit offset, "2019-02-16T23:30:00-03:00" or
// "2025-03-07T09:00:00.5Z", so tests can write local wall-clock times unambiguously.
// Anything else fails the running test.
Timestamp instant(std::string_view iso);

}  // namespace vumo::test
