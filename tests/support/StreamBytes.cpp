/*
 * Builds protobuf fields and segment files byte by byte and writes such bytes to disk. Wire
 * appends each field to one buffer and returns itself, so calls chain; focusRecord is such a
 * chain, and its result can serve as a payload for segmentFile. segmentFile and rawSegment both
 * fill the entry table from the end of the file towards the front.
 */
#include "StreamBytes.h"

#include <bit>
#include <chrono>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace vumo::test {

namespace {

void appendLE(Bytes& out, std::uint64_t value, int size) {
  for (int i = 0; i < size; ++i) {
    out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  }
}

void putLE32(Bytes& out, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) {
    out[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
  }
}

}  // namespace

void Wire::appendVarint(Bytes& out, std::uint64_t value) {
  // Seven bits go out per byte, lowest group first, with the top bit set while more follow: 300
  // becomes AC 02.
  while (value >= 0x80) {
    out.push_back(static_cast<std::uint8_t>(value | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(value));
}

Wire& Wire::varint(std::uint64_t field, std::uint64_t value) {
  // The low three bits of a key are the wire type, 0 for a varint, so field 3 gets the key 0x18.
  appendVarint(data_, field << 3);
  appendVarint(data_, value);
  return *this;
}

Wire& Wire::fixed64(std::uint64_t field, double value) {
  appendVarint(data_, field << 3 | 1);
  appendLE(data_, std::bit_cast<std::uint64_t>(value), 8);
  return *this;
}

Wire& Wire::fixed32(std::uint64_t field, float value) {
  appendVarint(data_, field << 3 | 5);
  appendLE(data_, std::bit_cast<std::uint32_t>(value), 4);
  return *this;
}

Wire& Wire::bytes(std::uint64_t field, std::string_view value) {
  appendVarint(data_, field << 3 | 2);
  appendVarint(data_, value.size());
  data_.insert(data_.end(), value.begin(), value.end());
  return *this;
}

Wire& Wire::raw(std::initializer_list<std::uint8_t> bytes) {
  data_.insert(data_.end(), bytes.begin(), bytes.end());
  return *this;
}

Bytes focusRecord(double time, std::string_view bundleID, std::uint64_t state) {
  return Wire().varint(2, 1).varint(3, state).fixed64(4, time).bytes(6, bundleID);
}

Bytes segmentFile(const std::vector<SegmentRecord>& records, std::size_t spareEntries) {
  Bytes out(32, 0);
  std::memcpy(out.data(), "SEGB", 4);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> entries;
  for (const SegmentRecord& record : records) {
    // Rounds the end up to a multiple of four: 62 becomes 64, and 64 stays.
    out.resize((out.size() + 3) & ~std::size_t(3), 0);
    out.insert(out.end(), 8, 0xEE);  // record header, never read
    out.insert(out.end(), record.payload.begin(), record.payload.end());
    // Ends count from behind the 32-byte file header: a first payload of 12 bytes ends at 52 and
    // is stored as 20.
    entries.emplace_back(static_cast<std::uint32_t>(out.size() - 32), record.state);
  }
  out.resize(out.size() + 16 * (spareEntries + entries.size()), 0);
  for (std::size_t k = 0; k < entries.size(); ++k) {
    const std::size_t at = out.size() - 16 * (k + 1);
    putLE32(out, at, entries[k].first);
    putLE32(out, at + 4, entries[k].second);
  }
  return out;
}

Bytes segmentFile(const std::vector<Bytes>& livePayloads) {
  std::vector<SegmentRecord> records;
  for (const Bytes& payload : livePayloads) {
    records.push_back({payload, 1});
  }
  return segmentFile(records);
}

Bytes rawSegment(std::size_t length, const std::vector<std::pair<std::uint32_t, std::uint32_t>>& entries) {
  Bytes out(length);
  for (std::size_t i = 0; i < length; ++i) {
    out[i] = static_cast<std::uint8_t>(i);
  }
  if (length >= 4) {
    std::memcpy(out.data(), "SEGB", 4);
  }
  for (std::size_t k = 0; k < entries.size(); ++k) {
    // The subtraction is unsigned, so the caller must pass a length of at least 16 bytes per
    // entry.
    const std::size_t at = length - 16 * (k + 1);
    putLE32(out, at, entries[k].first);
    putLE32(out, at + 4, entries[k].second);
  }
  return out;
}

void writeBytes(const std::filesystem::path& file, const Bytes& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    throw std::runtime_error("cannot write " + file.string());
  }
}

void writeSettled(const std::filesystem::path& file, const Bytes& bytes) {
  writeBytes(file, bytes);
  // This has to follow the write, which sets the modification time to the present.
  std::filesystem::last_write_time(file,
                                   std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
}

}  // namespace vumo::test
