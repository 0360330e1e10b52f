#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "vumo/Common.h"

// A schema-less reader of the protocol-buffers wire format: top-level fields
// only; strings, nested messages and packed fields stay raw bytes.
namespace vumo::Protobuf {

// Every decoding failure; it says neither where nor why.
struct DecodeError {
  friend bool operator==(const DecodeError&, const DecodeError&) = default;
};

// One raw field value. Floating-point payloads compare numerically (0.0 equals
// -0.0, a NaN equals nothing), bytes by content.
class Value {
 public:
  enum class Kind : std::uint8_t { varint, fixed64, bytes, fixed32 };

  static Value varint(std::uint64_t v) { return Value(Kind::varint, v, {}); }
  static Value fixed64(double v) { return Value(Kind::fixed64, std::bit_cast<std::uint64_t>(v), {}); }
  static Value bytes(Bytes v) { return Value(Kind::bytes, 0, std::move(v)); }
  static Value fixed32(float v) { return Value(Kind::fixed32, std::bit_cast<std::uint32_t>(v), {}); }

  Kind kind() const { return kind_; }
  std::optional<std::uint64_t> asVarint() const {
    return kind_ == Kind::varint ? std::optional(bits_) : std::nullopt;
  }
  std::optional<double> asFixed64() const {
    return kind_ == Kind::fixed64 ? std::optional(std::bit_cast<double>(bits_)) : std::nullopt;
  }
  const Bytes* asBytes() const { return kind_ == Kind::bytes ? &bytes_ : nullptr; }
  std::optional<float> asFixed32() const {
    return kind_ == Kind::fixed32 ? std::optional(std::bit_cast<float>(std::uint32_t(bits_))) : std::nullopt;
  }

  friend bool operator==(const Value& a, const Value& b) {
    if (a.kind_ != b.kind_) {
      return false;
    }
    switch (a.kind_) {
      case Kind::varint:
        return a.bits_ == b.bits_;
      case Kind::fixed64:
        return *a.asFixed64() == *b.asFixed64();
      case Kind::fixed32:
        return *a.asFixed32() == *b.asFixed32();
      case Kind::bytes:
        break;
    }
    return a.bytes_ == b.bytes_;
  }

 private:
  // A plain record rather than a variant: one case is used at a time.
  Value(Kind kind, std::uint64_t bits, Bytes bytes) : kind_(kind), bits_(bits), bytes_(std::move(bytes)) {}

  Kind kind_;
  std::uint64_t bits_;  // the varint, or the float's bits
  Bytes bytes_;
};

// Field number -> value, one entry per distinct number, the first occurrence
// kept. A sorted flat vector: a record has a dozen fields, so no node per field.
class FieldMap {
 public:
  using value_type = std::pair<std::int64_t, Value>;
  using const_iterator = std::vector<value_type>::const_iterator;

  FieldMap() = default;
  FieldMap(std::initializer_list<value_type> fields);

  std::size_t size() const { return fields_.size(); }
  bool empty() const { return fields_.empty(); }
  const_iterator begin() const { return fields_.begin(); }
  const_iterator end() const { return fields_.end(); }
  const_iterator find(std::int64_t number) const;
  bool contains(std::int64_t number) const { return find(number) != end(); }
  // The value under `number`, or null.
  const Value* get(std::int64_t number) const;
  // Adds the field unless the number is already present; says whether it did.
  bool insert(std::int64_t number, Value value);

  friend bool operator==(const FieldMap&, const FieldMap&) = default;

 private:
  friend Expected<FieldMap, DecodeError> decode(ByteView in);
  std::vector<value_type> fields_;
};

// How a scan ended. Everything but `complete` is a malformed message.
enum class Stop : std::uint8_t {
  complete,
  truncated,  // the input ends inside a varint or a fixed value
  overlong,   // a varint longer than 10 bytes
  group,      // wire type 3 or 4
  wireType,   // wire type 6 or 7
  pastEnd,    // a length-delimited payload runs past the end
};

struct ScanResult {
  Stop stop = Stop::complete;
  std::uint64_t length = 0;  // the declared length, for pastEnd
  bool ok() const { return stop == Stop::complete; }
};

// A field as it lies in the message. `bits` holds the varint, or the fixed
// value's little-endian bits; `payload` views the bytes of a length-delimited field.
struct RawField {
  std::int64_t number = 0;
  Value::Kind kind = Value::Kind::varint;
  std::uint64_t bits = 0;
  ByteView payload;

  double fixed64() const { return std::bit_cast<double>(bits); }
  float fixed32() const { return std::bit_cast<float>(std::uint32_t(bits)); }
};

// Calls visit(const RawField&) for every field in message order, also for
// repeated numbers. On a malformed message the fields seen so far have been
// visited; callers that must not see a partial message check the result.
template <class Visit>
ScanResult scan(ByteView in, Visit&& visit) {
  const std::uint8_t* p = in.data();
  const std::uint8_t* const end = p + in.size();
  std::uint64_t value = 0;
  // Up to ten bytes; bits past bit 63 are dropped.
  const auto readVarint = [&]() -> Stop {
    value = 0;
    for (unsigned shift = 0;; shift += 7) {
      if (p == end) {
        return Stop::truncated;
      }
      if (shift > 63) {
        return Stop::overlong;
      }
      const std::uint8_t byte = *p++;
      value |= std::uint64_t(byte & 0x7F) << shift;
      if ((byte & 0x80) == 0) {
        return Stop::complete;
      }
    }
  };
  const auto readFixed = [&](unsigned size) {
    value = 0;
    for (unsigned i = 0; i < size; ++i) {
      value |= std::uint64_t(p[i]) << (8 * i);
    }
    p += size;
  };
  while (p != end) {
    if (Stop s = readVarint(); s != Stop::complete) {
      return {s};
    }
    RawField field;
    field.number = std::int64_t(value >> 3);
    switch (value & 7) {
      case 0:
        field.kind = Value::Kind::varint;
        if (Stop s = readVarint(); s != Stop::complete) {
          return {s};
        }
        field.bits = value;
        break;
      case 1:
        if (end - p < 8) {
          return {Stop::truncated};
        }
        field.kind = Value::Kind::fixed64;
        readFixed(8);
        field.bits = value;
        break;
      case 2: {
        if (Stop s = readVarint(); s != Stop::complete) {
          return {s};
        }
        if (value > std::uint64_t(end - p)) {
          return {Stop::pastEnd, value};
        }
        field.kind = Value::Kind::bytes;
        field.payload = ByteView(p, std::size_t(value));
        p += value;
        break;
      }
      case 5:
        if (end - p < 4) {
          return {Stop::truncated};
        }
        field.kind = Value::Kind::fixed32;
        readFixed(4);
        field.bits = value;
        break;
      case 3:
      case 4:
        return {Stop::group};
      default:
        return {Stop::wireType};
    }
    visit(std::as_const(field));
  }
  return {};
}

// The message's fields; any malformation fails the whole message.
Expected<FieldMap, DecodeError> decode(ByteView in);

}  // namespace vumo::Protobuf
