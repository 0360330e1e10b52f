#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <tl/expected.hpp>
#include <vector>

namespace vumo {

// Seconds since 2001-01-01 00:00:00 UTC, the epoch of the phone's stream.
using Timestamp = double;

// Unix time of the stream epoch.
inline constexpr double referenceEpochUnix = 978307200.0;

// clang 14, which the fuzzers need, has no std::expected.
template <class T, class E>
using Expected = tl::expected<T, E>;
using tl::make_unexpected;
using tl::unexpected;

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// The current user's home folder: $HOME, as Qt and GLib take it, else the
// password database entry.
std::filesystem::path homeFolder();

}  // namespace vumo
