// The wire decoder on any bytes: no crash, and a well-formed map when it accepts.
#include <cstdlib>

#include "vumo/Protobuf.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const vumo::ByteView in(data, size);
  const auto decoded = vumo::Protobuf::decode(in);
  std::size_t fields = 0;
  const auto scanned = vumo::Protobuf::scan(in, [&](const vumo::Protobuf::RawField& field) {
    if (field.number < 0 || field.payload.size() > size) {
      std::abort();
    }
    ++fields;
  });
  if (decoded.has_value() != scanned.ok()) {
    std::abort();
  }
  if (decoded) {
    // Strictly ascending numbers, at most one per field seen.
    if (decoded->size() > fields) {
      std::abort();
    }
    std::int64_t previous = -1;
    for (const auto& [number, value] : *decoded) {
      if (number <= previous || !decoded->contains(number)) {
        std::abort();
      }
      previous = number;
    }
  }
  return 0;
}
