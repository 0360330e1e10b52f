#pragma once

// Compares our wire decoder with Google protobuf's UnknownFieldSet parser.
// Used by the differential fuzz target and by the unit tests that pin each
// documented difference down.

#include <google/protobuf/unknown_field_set.h>

#include <bit>
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "vumo/Protobuf.h"

namespace vumo::reference {

// Where the two parsers part ways on purpose. Add a case only with the reason
// and a unit test.
enum class Difference {
  none,
  // Ours takes field number 0 as it is; protobuf rejects the message.
  fieldNumberZero,
  // Ours keeps the whole 64-bit key, so field numbers go above protobuf's
  // maximum (2^29 - 1); protobuf 3.21 reads keys as 32-bit varints, reducing
  // them modulo 2^32: it sees field number (ours mod 2^29), which may be 0.
  keyModulo2to32,
  // Ours rejects groups (wire types 3 and 4); protobuf parses them.
  group,
  // A length of 2^32 or more runs past the end for ours; protobuf reads it
  // modulo 2^32 and may find the payload.
  lengthModulo2to32,
};

struct Comparison {
  bool agree = true;
  Difference difference = Difference::none;
  std::string detail;  // what disagreed
};

namespace detail {

struct Field {
  std::int64_t number;
  Protobuf::Value::Kind kind;
  std::uint64_t bits;
  std::string bytes;
};

// Equal, or the same bits: a NaN must come through as the same NaN.
inline bool sameBits(const Protobuf::Value& a, const Protobuf::Value& b) {
  if (a == b) {
    return true;
  }
  if (a.asFixed64() && b.asFixed64()) {
    return std::bit_cast<std::uint64_t>(*a.asFixed64()) == std::bit_cast<std::uint64_t>(*b.asFixed64());
  }
  if (a.asFixed32() && b.asFixed32()) {
    return std::bit_cast<std::uint32_t>(*a.asFixed32()) == std::bit_cast<std::uint32_t>(*b.asFixed32());
  }
  return false;
}

inline Comparison disagree(std::string detail) { return {false, Difference::none, std::move(detail)}; }

}  // namespace detail

inline Comparison compare(ByteView in) {
  using detail::Field;
  using Kind = Protobuf::Value::Kind;
  using google::protobuf::UnknownField;
  constexpr std::int64_t fieldNumberModulus = std::int64_t(1) << 29;

  std::vector<Field> ours;
  const Protobuf::ScanResult scanned = Protobuf::scan(in, [&](const Protobuf::RawField& f) {
    ours.push_back({f.number, f.kind, f.bits, std::string(f.payload.begin(), f.payload.end())});
  });

  // decode() must be scan() plus first occurrence.
  const auto decoded = Protobuf::decode(in);
  if (decoded.has_value() != scanned.ok()) {
    return detail::disagree("decode and scan disagree on accepting");
  }
  if (decoded) {
    Protobuf::FieldMap first;
    for (const Field& f : ours) {
      switch (f.kind) {
        case Kind::varint:
          first.insert(f.number, Protobuf::Value::varint(f.bits));
          break;
        case Kind::fixed64:
          first.insert(f.number, Protobuf::Value::fixed64(std::bit_cast<double>(f.bits)));
          break;
        case Kind::fixed32:
          first.insert(f.number, Protobuf::Value::fixed32(std::bit_cast<float>(std::uint32_t(f.bits))));
          break;
        case Kind::bytes:
          first.insert(f.number, Protobuf::Value::bytes(Bytes(f.bytes.begin(), f.bytes.end())));
          break;
      }
    }
    if (first.size() != decoded->size()) {
      return detail::disagree("decode kept another number of fields than the first occurrences");
    }
    auto a = first.begin();
    for (auto b = decoded->begin(); b != decoded->end(); ++a, ++b) {
      const bool same = a->first == b->first && detail::sameBits(a->second, b->second);
      if (!same) {
        return detail::disagree("decode differs from the first occurrence of field " +
                                std::to_string(b->first));
      }
    }
  }

  if (in.size() > std::size_t(INT_MAX)) {
    return {};  // protobuf takes an int size
  }
  google::protobuf::UnknownFieldSet theirs;
  const bool theirsOK = theirs.ParseFromArray(in.data(), static_cast<int>(in.size()));

  if (scanned.ok() && theirsOK) {
    bool reduced = false;
    if (static_cast<std::size_t>(theirs.field_count()) != ours.size()) {
      return detail::disagree("field counts differ: ours " + std::to_string(ours.size()) + ", protobuf " +
                              std::to_string(theirs.field_count()));
    }
    for (std::size_t i = 0; i < ours.size(); ++i) {
      const Field& o = ours[i];
      const UnknownField& t = theirs.field(static_cast<int>(i));
      reduced |= o.number >= fieldNumberModulus;
      bool same = o.number % fieldNumberModulus == t.number();
      switch (t.type()) {
        case UnknownField::TYPE_VARINT:
          same = same && o.kind == Kind::varint && o.bits == t.varint();
          break;
        case UnknownField::TYPE_FIXED64:
          same = same && o.kind == Kind::fixed64 && o.bits == t.fixed64();
          break;
        case UnknownField::TYPE_FIXED32:
          same = same && o.kind == Kind::fixed32 && o.bits == t.fixed32();
          break;
        case UnknownField::TYPE_LENGTH_DELIMITED:
          same = same && o.kind == Kind::bytes && o.bytes == t.length_delimited();
          break;
        case UnknownField::TYPE_GROUP:
          same = false;
          break;
      }
      if (!same) {
        return detail::disagree("field " + std::to_string(i) + " differs");
      }
    }
    return {true, reduced ? Difference::keyModulo2to32 : Difference::none, {}};
  }
  if (scanned.ok() && !theirsOK) {
    for (const Field& f : ours) {
      if (f.number == 0) {
        return {true, Difference::fieldNumberZero, {}};
      }
      if (f.number % fieldNumberModulus == 0) {
        return {true, Difference::keyModulo2to32, {}};
      }
    }
    return detail::disagree("ours accepts, protobuf rejects");
  }
  if (!scanned.ok() && theirsOK) {
    if (scanned.stop == Protobuf::Stop::group) {
      return {true, Difference::group, {}};
    }
    if (scanned.stop == Protobuf::Stop::pastEnd && scanned.length >= (std::uint64_t(1) << 32)) {
      return {true, Difference::lengthModulo2to32, {}};
    }
    return detail::disagree("ours rejects, protobuf accepts");
  }
  return {};
}

}  // namespace vumo::reference
