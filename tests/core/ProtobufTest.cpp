/*
 * Checks the wire decoder at its two levels and the value types it returns. Protobuf::scan hands
 * raw fields to a callback in input order and reports why it stopped; Protobuf::decode gives a map
 * with the first occurrence of each field number, or an error and no map. Inputs are either
 * literal bytes, for malformed and boundary cases, or built with the Wire helper. The last tests
 * cover Value and FieldMap by themselves, because the decode checks depend on their equality.
 */
#include "vumo/Protobuf.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "StreamBytes.h"

namespace vumo {
namespace {

using Protobuf::FieldMap;
using Protobuf::Stop;
using Protobuf::Value;
using test::Wire;

// Writes the bits of the double lowest byte first, as fixed64 stands on the wire. 1.5 has the bits
// 0x3FF8000000000000, so it becomes six zero bytes, then F8, then 3F.
Bytes le64(double v) {
  Bytes out;
  for (int i = 0; i < 8; ++i) {
    out.push_back(static_cast<std::uint8_t>(std::bit_cast<std::uint64_t>(v) >> (8 * i)));
  }
  return out;
}

// Takes the first argument by value and returns it extended, so calls can be nested and shared
// pieces such as tenFF are left unchanged.
Bytes cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

constexpr std::uint64_t maxU64 = std::numeric_limits<std::uint64_t>::max();

struct DecodeCase {
  const char* name;
  Bytes input;
  // An expected empty map is a success with no fields, which differs from nullopt.
  std::optional<FieldMap> expected;  // nullopt: DecodeError
};

std::vector<DecodeCase> decodeCases() {
  // Nine bytes, each carrying seven set bits, fill bits 0 to 62 of a varint. The tenth byte is
  // added by the row: 0x01 supplies bit 63 and gives 2^64 - 1, 0x7F gives the same because just
  // its lowest bit still fits, and 0x81 asks for an eleventh byte and fails.
  const Bytes tenFF = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  // A key is the field number shifted left by three, plus the wire type. So 0x10 is field 2 as a
  // varint, 0x21 is field 4 as a fixed64, 0x12 is field 2 as bytes and 0x2D is field 5 as a
  // fixed32. In the row with the largest field number the key is 2^64 - 8, whose low three bits
  // are zero, leaving 2^61 - 1 as the number.
  return {
      {"empty input", {}, FieldMap{}},
      {"one varint", {0x10, 0x01}, FieldMap{{2, Value::varint(1)}}},
      {"second occurrence dropped", {0x10, 0x01, 0x10, 0x02}, FieldMap{{2, Value::varint(1)}}},
      {"later occurrence of another type is checked and dropped", cat({0x10, 0x01, 0x11}, le64(2.0)),
       FieldMap{{2, Value::varint(1)}}},
      {"... and fails when it is malformed", {0x10, 0x01, 0x11, 0x00}, std::nullopt},
      {"field 0, empty bytes", {0x02, 0x00}, FieldMap{{0, Value::bytes({})}}},
      {"fixed64 1.5", cat({0x21}, le64(1.5)), FieldMap{{4, Value::fixed64(1.5)}}},
      {"fixed32 1.5", {0x2D, 0x00, 0x00, 0xC0, 0x3F}, FieldMap{{5, Value::fixed32(1.5f)}}},
      {"fixed32 with three bytes", {0x35, 0x00, 0x00, 0x00}, std::nullopt},
      {"fixed64 with seven bytes", {0x21, 0, 0, 0, 0, 0, 0, 0}, std::nullopt},
      {"group start", {0x0B}, std::nullopt},
      {"group end", {0x0C}, std::nullopt},
      {"wire type 6", {0x0E, 0x00}, std::nullopt},
      {"wire type 7", {0x0F, 0x00}, std::nullopt},
      {"ten-byte varint, max value", cat(cat({0x08}, tenFF), {0x01}), FieldMap{{1, Value::varint(maxU64)}}},
      {"tenth byte 0x7F drops the high bits", cat(cat({0x08}, tenFF), {0x7F}),
       FieldMap{{1, Value::varint(maxU64)}}},
      {"tenth byte with the continuation bit", cat(cat({0x08}, tenFF), {0x81, 0x00}), std::nullopt},
      {"negative int32 as ten bytes", Wire().varint(3, std::uint64_t(-1)),
       FieldMap{{3, Value::varint(maxU64)}}},
      {"input ends after a key", {0x10, 0x01, 0x1A}, std::nullopt},
      {"input ends inside a key", {0x10, 0x01, 0x80}, std::nullopt},
      {"input ends inside a varint value", {0x10, 0x81}, std::nullopt},
      {"input ends inside a length", {0x12, 0x80}, std::nullopt},
      {"length past the end", {0x12, 0x03, 0x41, 0x42}, std::nullopt},
      {"length 2^63", {0x12, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}, std::nullopt},
      {"length 2^64 - 1", cat(cat({0x12}, tenFF), {0x01}), std::nullopt},
      {"length 2^32 + 1 over a short payload", {0x12, 0x81, 0x80, 0x80, 0x80, 0x10, 0x41}, std::nullopt},
      {"unpacked repeated field keeps its first element", Wire().varint(5, 7).varint(5, 8).varint(5, 9),
       FieldMap{{5, Value::varint(7)}}},
      {"packed repeated field is one bytes value",
       {0x2A, 0x03, 0x01, 0x02, 0x03},
       FieldMap{{5, Value::bytes({1, 2, 3})}}},
      {"field above the protocol maximum", Wire().varint(std::uint64_t(1) << 40, 1),
       FieldMap{{std::int64_t(1) << 40, Value::varint(1)}}},
      {"largest field number",
       {0xF8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00},
       FieldMap{{std::int64_t(maxU64 >> 3), Value::varint(0)}}},
      {"fields out of order", Wire().varint(9, 1).varint(3, 2).varint(9, 3).varint(1, 4).varint(3, 5),
       FieldMap{{1, Value::varint(4)}, {3, Value::varint(2)}, {9, Value::varint(1)}}},
      {"a nested message stays bytes", Wire().bytes(7, std::string("\x08\x01", 2)),
       FieldMap{{7, Value::bytes({0x08, 0x01})}}},
  };
}

TEST(ProtobufTest, Decodes) {
  for (const DecodeCase& c : decodeCases()) {
    SCOPED_TRACE(c.name);
    const auto decoded = Protobuf::decode(c.input);
    if (!c.expected) {
      EXPECT_FALSE(decoded.has_value());
      // There is no map to compare after a failure, and dereferencing the result would be invalid.
      continue;
    }
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, *c.expected);
  }
}

// Two good fields come before a fixed64 that has one byte instead of eight; the caller gets the
// error and not the two fields.
TEST(ProtobufTest, NothingDecodedSurvivesAnError) {
  const auto decoded = Protobuf::decode(Wire().varint(2, 1).varint(3, 1).raw({0x21, 0x00}).data());
  ASSERT_FALSE(decoded.has_value());
  EXPECT_EQ(decoded.error(), Protobuf::DecodeError{});
}

TEST(ProtobufTest, ManyFieldsInReverseOrder) {
  // A message written backwards takes the sorting path; its result must still
  // be the first occurrence of each number.
  Wire wire;
  constexpr std::uint64_t count = 20000;
  // Counts down to 1 and ends when n reaches 0, which an unsigned counter can do without wrapping.
  for (std::uint64_t n = count; n >= 1; --n) {
    wire.varint(n, n * 10);
  }
  // Repeats each number with the value 1. The first pass stored n * 10, at least 10, so a later
  // occurrence that won would show up in the value check.
  for (std::uint64_t n = 1; n <= count; ++n) {
    wire.varint(n, 1);
  }
  const auto decoded = Protobuf::decode(wire.data());
  ASSERT_TRUE(decoded.has_value());
  ASSERT_EQ(decoded->size(), count);
  // Starts below the smallest number written, which is 1, so the first comparison holds too.
  std::int64_t previous = 0;
  for (const auto& [number, value] : *decoded) {
    EXPECT_LT(previous, number);
    EXPECT_EQ(value, Value::varint(std::uint64_t(number) * 10));
    previous = number;
  }
}

struct ScanCase {
  const char* name;
  Bytes input;
  Stop stop;
  // Stays 0 except where the stop is pastEnd; then it is the length the input declared.
  std::uint64_t length = 0;
};

// Each input fails for one reason. In the last row the length bytes 81 80 80 80 10 are 1 + (0x10
// << 28) = 2^32 + 1, and the scan must report that number in full, not reduced to 32 bits. The
// overlong row has ten bytes with the continuation bit set, so the varint is given up at the
// tenth.
TEST(ProtobufTest, ScanSaysWhyItStopped) {
  const std::vector<ScanCase> cases = {
      {"complete", {0x10, 0x01}, Stop::complete},
      {"truncated key", {0x80}, Stop::truncated},
      {"truncated fixed32", {0x35, 0x00}, Stop::truncated},
      {"overlong", {0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}, Stop::overlong},
      {"group", {0x0B}, Stop::group},
      {"wire type", {0x0F}, Stop::wireType},
      {"past end", {0x12, 0x81, 0x80, 0x80, 0x80, 0x10}, Stop::pastEnd, (std::uint64_t(1) << 32) + 1},
  };
  for (const ScanCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The callback does nothing, since just the reason for stopping matters here.
    const Protobuf::ScanResult result = Protobuf::scan(c.input, [](const Protobuf::RawField&) {});
    EXPECT_EQ(result.stop, c.stop);
    EXPECT_EQ(result.length, c.length);
  }
}

// Field 3 comes twice and both visits must be seen: dropping later occurrences is the work of
// decode, not of scan.
TEST(ProtobufTest, ScanVisitsEveryOccurrenceInOrder) {
  std::vector<std::pair<std::int64_t, std::uint64_t>> seen;
  const Bytes input = Wire().varint(3, 30).fixed64(1, 2.5).varint(3, 31).bytes(2, "ab");
  const auto result = Protobuf::scan(input, [&](const Protobuf::RawField& field) {
    // Bytes fields are recorded by payload length and the others by their raw bits, so 2.5 is
    // compared as a bit pattern and "ab" as 2.
    seen.emplace_back(field.number, field.kind == Value::Kind::bytes ? field.payload.size() : field.bits);
  });
  EXPECT_TRUE(result.ok());
  EXPECT_EQ(seen, (std::vector<std::pair<std::int64_t, std::uint64_t>>{
                      {3, 30}, {1, std::bit_cast<std::uint64_t>(2.5)}, {3, 31}, {2, 2}}));
}

struct EqualityCase {
  const char* name;
  Value a, b;
  bool equal;
};

// Values of different kinds are unequal even when they stand for the same number. Within a kind,
// floating-point values follow the usual rules, so the two zeros are equal and NaN is not equal to
// itself.
TEST(ProtobufTest, ValueEquality) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<EqualityCase> cases = {
      {"same varint", Value::varint(5), Value::varint(5), true},
      {"other varint", Value::varint(5), Value::varint(6), false},
      {"zero and negative zero", Value::fixed64(0.0), Value::fixed64(-0.0), true},
      {"float zero and negative zero", Value::fixed32(0.0f), Value::fixed32(-0.0f), true},
      {"NaN is not itself", Value::fixed64(nan), Value::fixed64(nan), false},
      {"float NaN is not itself", Value::fixed32(std::nanf("")), Value::fixed32(std::nanf("")), false},
      {"same number, other case", Value::fixed64(1.0), Value::fixed32(1.0f), false},
      {"varint 1 and fixed64 1", Value::varint(1), Value::fixed64(1.0), false},
      {"bytes by content", Value::bytes({1, 2}), Value::bytes({1, 2}), true},
      {"bytes differ", Value::bytes({1, 2}), Value::bytes({1, 3}), false},
      {"empty bytes and varint 0", Value::bytes({}), Value::varint(0), false},
  };
  for (const EqualityCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.a == c.b, c.equal);
    // Checks the swapped order as well, so that equality cannot depend on which side holds which
    // kind.
    EXPECT_EQ(c.b == c.a, c.equal);
  }
}

TEST(ProtobufTest, ValueAccessors) {
  EXPECT_EQ(Value::varint(3).kind(), Value::Kind::varint);
  EXPECT_EQ(Value::varint(3).asVarint(), 3u);
  // Asking for another kind gives nullopt, or a null pointer for bytes; no number is converted.
  EXPECT_EQ(Value::varint(3).asFixed64(), std::nullopt);
  EXPECT_EQ(Value::fixed64(2.5).asFixed64(), 2.5);
  EXPECT_EQ(Value::fixed32(2.5f).asFixed32(), 2.5f);
  EXPECT_EQ(Value::fixed32(2.5f).asBytes(), nullptr);
  ASSERT_NE(Value::bytes({9}).asBytes(), nullptr);
  // The pointer is used within the same expression, while the temporary Value still exists.
  EXPECT_EQ(*Value::bytes({9}).asBytes(), Bytes{9});
}

TEST(ProtobufTest, FieldMapHasMapSemantics) {
  FieldMap map;
  EXPECT_TRUE(map.insert(7, Value::varint(1)));
  EXPECT_TRUE(map.insert(-2, Value::varint(2)));
  // A second insert under the same key returns false and leaves the first value in place, which
  // the get below confirms. Decoding relies on this same first-wins rule.
  EXPECT_FALSE(map.insert(7, Value::varint(3)));
  EXPECT_EQ(map.size(), 2u);
  EXPECT_TRUE(map.contains(-2));
  EXPECT_FALSE(map.contains(0));
  ASSERT_NE(map.get(7), nullptr);
  EXPECT_EQ(*map.get(7), Value::varint(1));
  EXPECT_EQ(map.find(99), map.end());
  // Iteration goes by ascending key, negative ones included, although 7 was inserted first.
  EXPECT_EQ(map.begin()->first, -2);
  // The two maps were filled with their keys in the same order but end up compared by content: the
  // refused third insert leaves no trace.
  EXPECT_EQ(map, (FieldMap{{7, Value::varint(1)}, {-2, Value::varint(2)}}));
}

}  // namespace
}  // namespace vumo
