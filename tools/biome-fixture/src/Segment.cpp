// Records and segment files.
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>

#include <bit>
#include <chrono>
#include <cstring>
#include <fstream>
#include <random>
#include <stdexcept>

#include "biome/Fixture.h"

namespace vumo::fixture {

namespace {

using google::protobuf::io::CodedOutputStream;

// The low three bits of a protobuf tag, which tell a reader how to find the end of a field it does
// not know.
enum WireType : std::uint32_t { varint = 0, fixed64 = 1, lengthDelimited = 2, fixed32 = 5 };

// The field number sits above the three type bits: field 4 as fixed64 is 4 << 3 | 1 = 33. Fields
// up to 15 fit in a one-byte tag.
void tag(CodedOutputStream& out, std::uint32_t field, WireType type) { out.WriteTag(field << 3 | type); }

void bytesField(CodedOutputStream& out, std::uint32_t field, const std::string& bytes) {
  tag(out, field, lengthDelimited);
  out.WriteVarint32(static_cast<std::uint32_t>(bytes.size()));
  out.WriteString(bytes);
}

// Copies the bits of the double unchanged and fixes the byte order, so the output is the same on
// any host.
void doubleField(CodedOutputStream& out, std::uint32_t field, double value) {
  tag(out, field, fixed64);
  out.WriteLittleEndian64(std::bit_cast<std::uint64_t>(value));
}

// A small nested message, the kind real records carry in field 1.
std::string nestedMessage(std::mt19937_64& random) {
  std::string nested;
  {
    // The inner scope matters: the string is grown ahead of the data, and only the destructors of
    // the two streams trim it to what was written. Returning from inside it could leave spare
    // bytes at the end.
    google::protobuf::io::StringOutputStream stream(&nested);
    CodedOutputStream out(&stream);
    tag(out, 1, varint);
    out.WriteVarint64(random() % 8);
    doubleField(out, 2, double(random() % 1000000) / 7.0);
  }
  return nested;
}

// 32 random hex digits with a hyphen before digits 8, 12, 16 and 20, which gives the 8-4-4-4-12
// form of 36 characters. No version or variant bits are set.
std::string uuidText(std::mt19937_64& random) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string text;
  for (int i = 0; i < 32; ++i) {
    if (i == 8 || i == 12 || i == 16 || i == 20) {
      text += '-';
    }
    text += hex[random() % 16];
  }
  return text;
}

// Little-endian, lowest byte first. It overwrites in place without a bounds check, so the caller
// must have sized the buffer to at least at + 4.
void putU32(Bytes& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    out[at + i] = std::uint8_t(v >> (8 * i));
  }
}

void putU64(Bytes& out, std::size_t at, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) {
    out[at + i] = std::uint8_t(v >> (8 * i));
  }
}

// Rounds up to a multiple of to, which must not be zero: 33 to 4 gives 36, and 32 stays 32.
constexpr std::size_t roundUp(std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }

}  // namespace

// Writes the record as a protobuf message with its fields in ascending order. All randomness comes
// from extrasSeed, so equal records give equal bytes; an added, removed or moved draw changes what
// follows it for the same seed. With extras off, has() draws nothing and only the fields set in
// the record are written.
Bytes encode(const Record& record) {
  std::mt19937_64 random(record.extrasSeed);
  // Which of the extra fields this record carries; most carry most of them.
  const auto has = [&] { return record.extras && random() % 5 != 0; };
  std::string message;
  {
    google::protobuf::io::StringOutputStream stream(&message);
    CodedOutputStream out(&stream);
    if (has()) {
      bytesField(out, 1, nestedMessage(random));
    }
    if (record.kind) {
      tag(out, 2, varint);
      out.WriteVarint64(*record.kind);
    }
    if (record.state) {
      tag(out, 3, varint);
      out.WriteVarint64(*record.state);
    }
    if (record.time) {
      // The same field under another wire type. Near 760,000,000 neighbouring floats are 64 apart,
      // so this form keeps such a time only roughly.
      if (record.timeAsFixed32) {
        tag(out, 4, fixed32);
        out.WriteLittleEndian32(std::bit_cast<std::uint32_t>(static_cast<float>(*record.time)));
      } else {
        doubleField(out, 4, *record.time);
      }
    }
    if (has() && record.time) {
      doubleField(out, 5, *record.time + double(random() % 1000) / 1000.0);
    }
    if (record.bundle) {
      // Puts a number, the length of the text, where a reader expects a string, so the field
      // number matches but the wire type does not.
      if (record.bundleAsVarint) {
        tag(out, 6, varint);
        out.WriteVarint64(record.bundle->size());
      } else {
        bytesField(out, 6, *record.bundle);
      }
    }
    // A second field 6 in the same message. Protobuf parsers let the last value of a non-repeated
    // field win, so this one replaces the bundle above.
    if (record.repeatedBundle) {
      bytesField(out, 6, *record.repeatedBundle);
    }
    if (has()) {
      bytesField(out, 7, "com.apple.springboard");
    }
    if (has()) {
      tag(out, 8, varint);
      out.WriteVarint64(random() % 300);
    }
    if (has()) {
      bytesField(out, 9, uuidText(random));
    }
    if (has()) {
      tag(out, 10, fixed32);
      out.WriteLittleEndian32(std::bit_cast<std::uint32_t>(float(random() % 100) / 4.0f));
    }
    if (has()) {
      // A negative int64, as protobuf writes it: ten bytes.
      tag(out, 11, varint);
      // The draw gives 1 to 5, and the cast to signed comes before the minus so that the value is
      // a true negative: 1 becomes -1, which is all ones in 64 bits.
      out.WriteVarint64(static_cast<std::uint64_t>(-static_cast<std::int64_t>(random() % 5 + 1)));
    }
    if (has()) {
      std::string packed;
      {
        // Packed form: one to four varints back to back without tags of their own. The streams
        // must be gone before packed is used below, for the same trimming as in nestedMessage.
        google::protobuf::io::StringOutputStream packedStream(&packed);
        CodedOutputStream packedOut(&packedStream);
        for (int i = 0, n = int(random() % 4) + 1; i < n; ++i) {
          packedOut.WriteVarint64(random() % 100000);
        }
      }
      bytesField(out, 12, packed);
    }
    if (has()) {
      tag(out, 13, varint);
      out.WriteVarint64(random() % 2);
    }
  }
  return Bytes(message.begin(), message.end());
}

Record focusRecord(const Event& event, std::uint64_t extrasSeed) {
  Record record;
  record.state = event.isStart ? 1 : 0;
  record.time = event.time;
  record.bundle = event.bundleID;
  record.extrasSeed = extrasSeed;
  return record;
}

// The payload is taken as it is and need not be a valid record. The event is what a reader should
// get from it; without one, expected() leaves the entry out.
void Segment::add(Bytes payload, std::uint32_t state, std::optional<Event> event) {
  entries_.push_back({std::move(payload), state, std::move(event)});
}

void Segment::add(const Event& event, std::uint64_t extrasSeed) {
  add(encode(focusRecord(event, extrasSeed)), live, event);
}

// Holds one damage at a time, so a second call replaces the first. An index past the last entry
// changes nothing in bytes() or expected().
void Segment::damageAt(std::size_t entry, Damage damage) { damage_ = {entry, damage}; }

// Lays out a 32-byte header, the records in order, a gap of zeros and a table that grows backwards
// from the end of the file. One entry with a 10-byte payload starts at 32 and ends at 50; 50 + 16
// + 16 = 82 rounds up to 512, and its table row is at 496.
Bytes Segment::bytes() const {
  constexpr std::size_t headerSize = 32;
  Bytes out(headerSize, 0);
  std::memcpy(out.data(), signature_.data(), std::min<std::size_t>(signature_.size(), 4));
  putU32(out, 4, 1);  // a format version; readers do not check it
  putU32(out, 8, static_cast<std::uint32_t>(entries_.size()));
  std::vector<std::uint32_t> ends;
  for (const Entry& entry : entries_) {
    // Padding goes in front of a record, so the ends noted below exclude it and a reader must
    // round the previous end up to 4 to find the next start.
    out.resize(roundUp(out.size(), 4), 0);
    const std::size_t at = out.size();
    out.resize(at + 8 + entry.payload.size(), 0);
    // Record header: the payload length and a cheap checksum.
    putU32(out, at, static_cast<std::uint32_t>(entry.payload.size()));
    // Unsigned arithmetic wraps at 32 bits, which the sum relies on. An empty payload keeps the
    // starting value.
    std::uint32_t sum = 2166136261u;
    for (std::uint8_t byte : entry.payload) {
      sum = (sum ^ byte) * 16777619u;
    }
    putU32(out, at + 4, sum);
    std::copy(entry.payload.begin(), entry.payload.end(), out.begin() + std::ptrdiff_t(at + 8));
    // Counted from the end of the header, not from the start of the file: the 10-byte payload
    // above gives 18.
    ends.push_back(static_cast<std::uint32_t>(out.size() - headerSize));
  }
  // Zeros between the records and the table end the walk after the last
  // entry, as in the system's preallocated files.
  const std::size_t tableSize = 16 * entries_.size();
  // The extra 16 guarantee a gap of zeros before the table even when the size already falls on a
  // multiple of 512.
  const std::size_t length = roundUp(out.size() + 16 + tableSize, 512);
  out.resize(length, 0);
  for (std::size_t k = 0; k < entries_.size(); ++k) {
    std::uint32_t end = ends[k];
    if (damage_ && damage_->first == k) {
      const std::uint32_t previousEnd = k == 0 ? 0 : ends[k - 1];
      switch (damage_->second) {
        case Damage::endPastFile:
          // One byte beyond the last byte of the file, the smallest end that is out of range.
          end = static_cast<std::uint32_t>(length - headerSize + 1);
          break;
        case Damage::endBeforeStart:
          // The record starts at most 3 bytes of padding after the previous end, so this lands
          // inside its 8-byte header, before any payload.
          end = previousEnd + 4;
          break;
        case Damage::zeroEnd:
          end = 0;
          break;
      }
    }
    // Entry 0 takes the last 16 bytes of the file, entry 1 the 16 before them, and so on.
    const std::size_t at = length - 16 * (k + 1);
    putU32(out, at, end);
    putU32(out, at + 4, entries_[k].state);
    const double created = entries_[k].event ? entries_[k].event->time : 0.0;
    putU64(out, at + 8, std::bit_cast<std::uint64_t>(created));
  }
  return out;
}

// What a correct reader returns for bytes(): nothing under a foreign signature, otherwise the live
// entries that carry an event, up to the damaged one. With damage at entry 2 of 5, only entries 0
// and 1 can count.
std::vector<Event> Segment::expected() const {
  std::vector<Event> result;
  if (signature_ != "SEGB") {
    return result;
  }
  const std::size_t stop = damage_ ? damage_->first : entries_.size();
  for (std::size_t k = 0; k < stop && k < entries_.size(); ++k) {
    if (entries_[k].state == live && entries_[k].event) {
      result.push_back(*entries_[k].event);
    }
  }
  return result;
}

void writeFile(const std::filesystem::path& path, const Bytes& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  // A stream buffers, so a failed write may show only at the flush. A file that could not be
  // opened is caught here too.
  if (!out.flush()) {
    throw std::runtime_error("cannot write " + path.string());
  }
  out.close();
  // Dated back, as the mirror leaves the files it finished: the agent waits
  // for a file touched a moment ago to hold still before it reads it.
  std::filesystem::last_write_time(path,
                                   std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
}

std::filesystem::path deviceFolder(const std::filesystem::path& home, const std::string& id) {
  return home / "Library/Biome/streams/restricted/App.InFocus/remote" / id;
}

std::filesystem::path writeDevice(const std::filesystem::path& home, const std::string& id,
                                  const std::vector<Event>& events) {
  Segment segment;
  std::uint64_t seed = 0;
  for (const Event& event : events) {
    // Seeds run 1, 2, 3 and so on, so the same events give the same file while the extra fields
    // differ between records.
    segment.add(event, ++seed);
  }
  const std::filesystem::path folder = deviceFolder(home, id);
  std::filesystem::create_directories(folder);
  writeFile(folder / "1", segment.bytes());
  return folder;
}

}  // namespace vumo::fixture
