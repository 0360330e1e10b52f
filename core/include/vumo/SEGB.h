#pragma once

#include <cstdint>
#include <cstring>

#include "vumo/Common.h"

// The phone's segment files: a 32-byte header signed "SEGB", record bodies
// packed from the front, and a table of 16-byte entries packed from the back.
namespace vumo::SEGB {

// How a walk of the table ended. The table ends cleanly at an empty entry,
// after as many entries as the file has room for, or where a full
// segment's table has run into its own records. It is damaged where it
// stops on a malformed entry (an end before its payload start, or past the
// end of the file) lying wholly after the aligned end of the last record
// read: in the table proper, where a whole file holds only good entries.
enum class End { clean, damaged };

// Calls visit(ByteView payload) for every live record, in the order the
// records were appended. Views point into `in`. Never fails: a buffer that is
// not a segment file has no records, and a damaged table ends the walk with
// the records before the damage, as a file being written gives them.
template <class Visit>
End walk(ByteView in, Visit&& visit) {
  constexpr std::uint64_t headerSize = 32;
  constexpr std::uint64_t entrySize = 16;
  const std::uint64_t length = in.size();
  if (length < headerSize + entrySize || std::memcmp(in.data(), "SEGB", 4) != 0) {
    return End::clean;
  }
  const auto u32At = [&](std::uint64_t offset) {
    const std::uint8_t* p = in.data() + offset;
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
  };
  const std::uint64_t entries = (length - headerSize) / entrySize;
  std::uint64_t previousEnd = headerSize;
  std::uint64_t entry = length - entrySize;
  for (std::uint64_t k = 0; k < entries; ++k, entry -= entrySize) {
    const std::uint32_t endOffset = u32At(entry);
    if (endOffset == 0) {
      break;
    }
    const std::uint64_t end = std::uint64_t(endOffset) + headerSize;
    // Each record begins on a 4-byte boundary, after an 8-byte record header.
    const std::uint64_t alignedEnd = (previousEnd + 3) & ~std::uint64_t(3);
    const std::uint64_t begin = alignedEnd + 8;
    if (end < begin || end > length) {
      return entry >= alignedEnd ? End::damaged : End::clean;
    }
    if (u32At(entry + 4) == 1) {
      visit(in.subspan(begin, end - begin));
    }
    previousEnd = end;
  }
  return End::clean;
}

// The live records' payloads, each an independent copy.
std::vector<Bytes> records(ByteView in);

}  // namespace vumo::SEGB
