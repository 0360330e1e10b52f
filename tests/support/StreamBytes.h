#pragma once

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string_view>
#include <utility>
#include <vector>

#include "vumo/Common.h"
#include "vumo/FocusEvent.h"

// Hand-built stream bytes for unit tests: protobuf wire fields and segment files.
namespace vumo::test {

// Protobuf wire bytes, one field at a time.
class Wire {
 public:
  Wire() = default;
  explicit Wire(Bytes start) : data_(std::move(start)) {}
  Wire& varint(std::uint64_t field, std::uint64_t value);
  Wire& fixed64(std::uint64_t field, double value);
  Wire& fixed32(std::uint64_t field, float value);
  Wire& bytes(std::uint64_t field, std::string_view value);
  Wire& raw(std::initializer_list<std::uint8_t> bytes);
  const Bytes& data() const { return data_; }
  operator Bytes() const { return data_; }

  static void appendVarint(Bytes& out, std::uint64_t value);

 private:
  Bytes data_;
};

// An app-in-focus record: 2 = kind, 3 = state, 4 = time, 6 = bundle identifier.
Bytes focusRecord(double time, std::string_view bundleID, std::uint64_t state = 1);

// One record of a segment file: its payload and its entry state (1 = live).
struct SegmentRecord {
  Bytes payload;
  std::uint32_t state = 1;
};

// A segment file written the way the phone's writer lays it out: header,
// 4-aligned records each behind an 8-byte header, entries from the back,
// `spareEntries` zero entries between records and table.
Bytes segmentFile(const std::vector<SegmentRecord>& records, std::size_t spareEntries = 1);
Bytes segmentFile(const std::vector<Bytes>& livePayloads);

// A segment file of `length` bytes with the signature and the given raw
// entries (end offset, state), entry 0 first; the other bytes count up.
Bytes rawSegment(std::size_t length, const std::vector<std::pair<std::uint32_t, std::uint32_t>>& entries);

void writeBytes(const std::filesystem::path& file, const Bytes& bytes);
// The same, dated an hour back: a segment file the mirror finished long ago,
// which a reader takes at once instead of waiting for it to hold still.
void writeSettled(const std::filesystem::path& file, const Bytes& bytes);

}  // namespace vumo::test

namespace vumo {
// Readable failure messages for events.
inline void PrintTo(const FocusEvent& e, std::ostream* os) {
  *os << "{" << e.time << ", \"" << e.bundleID << "\", " << (e.isStart ? "start" : "stop") << "}";
}
}  // namespace vumo
