// Each documented difference between our wire decoder and Google protobuf's
// parser, as the differential fuzz target allows it.
#include <gtest/gtest.h>

#include "../../fuzz/ProtobufReference.h"
#include "StreamBytes.h"

namespace vumo {
namespace {

using reference::Difference;
using test::Wire;

// Takes the prefix by value, so the caller's bytes stay as they were; the varint goes straight
// after it and the suffix last. This builds keys and lengths too large to write comfortably as
// literal bytes.
Bytes withVarint(Bytes prefix, std::uint64_t value, Bytes suffix = {}) {
  Wire::appendVarint(prefix, value);
  prefix.insert(prefix.end(), suffix.begin(), suffix.end());
  return prefix;
}

struct ReferenceCase {
  const char* name;
  Bytes input;
  // Whether our decoder takes the input. Protobuf's verdict is not stored; it follows from this
  // and the difference.
  bool oursAccepts;
  Difference difference;
};

TEST(ProtobufReferenceTest, DocumentedDifferences) {
  const std::vector<ReferenceCase> cases = {
      {"ordinary record", test::focusRecord(1.5, "com.a"), true, Difference::none},
      {"empty message", {}, true, Difference::none},
      {"both reject a truncated fixed64", {0x21, 0x00}, false, Difference::none},
      {"both reject a top-level group end", {0x0C}, false, Difference::none},
      {"field number 0", {0x02, 0x00}, true, Difference::fieldNumberZero},
      // Key 2^32 + 2: our field 2^29; protobuf sees key 2, field 0, and rejects.
      {"key reduced to field 0", withVarint({}, (std::uint64_t(1) << 32) | 2, {0x00}), true,
       Difference::keyModulo2to32},
      // Key 2^32 + (5 << 3): our field 2^29 + 5; protobuf sees field 5. Same value.
      {"key reduced to another field", withVarint({}, (std::uint64_t(1) << 32) | (5 << 3), {0x07}), true,
       Difference::keyModulo2to32},
      {"group", {0x0B, 0x08, 0x01, 0x0C}, false, Difference::group},
      // Length 2^32 + 1: past the end for us, 1 for protobuf.
      {"length reduced", withVarint({0x0A}, (std::uint64_t(1) << 32) + 1, {'A'}), false,
       Difference::lengthModulo2to32},
  };
  for (const ReferenceCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Protobuf::decode(c.input).has_value(), c.oursAccepts);
    const reference::Comparison result = reference::compare(c.input);
    // An allowed difference still counts as agreement, so this holds for each row, and the next
    // check tells which difference was recognised.
    EXPECT_TRUE(result.agree) << result.detail;
    EXPECT_EQ(result.difference, c.difference);
  }
}

// Asks protobuf directly, without reference::compare, so that the explanations in the table above
// rest on what its parser really does.
TEST(ProtobufReferenceTest, ProtobufSeesWhatTheDifferenceClaims) {
  google::protobuf::UnknownFieldSet set;
  // The length is passed because the input contains a NUL, which would end a plain C string after
  // one byte.
  EXPECT_FALSE(set.ParseFromString(std::string("\x02\x00", 2)));
  const Bytes reduced = withVarint({}, (std::uint64_t(1) << 32) | (5 << 3), {0x07});
  ASSERT_TRUE(set.ParseFromArray(reduced.data(), static_cast<int>(reduced.size())));
  // Stops here if the count is off, since field(0) below needs a field to exist.
  ASSERT_EQ(set.field_count(), 1);
  EXPECT_EQ(set.field(0).number(), 5);
  const auto ours = Protobuf::decode(reduced);
  ASSERT_TRUE(ours.has_value());
  // Our decoder keeps the whole key: (2^32 + 40) >> 3 is 2^29 + 5, while the low 32 bits alone are
  // 40, which is field 5 with wire type 0.
  EXPECT_TRUE(ours->contains((std::int64_t(1) << 29) + 5));
  EXPECT_TRUE(set.ParseFromString(std::string("\x0B\x08\x01\x0C", 4)));
  const Bytes length = withVarint({0x0A}, (std::uint64_t(1) << 32) + 1, {'A'});
  ASSERT_TRUE(set.ParseFromArray(length.data(), static_cast<int>(length.size())));
  // The low 32 bits of the length are 1, so protobuf takes the single byte that follows as the
  // payload.
  EXPECT_EQ(set.field(0).length_delimited(), "A");
}

}  // namespace
}  // namespace vumo
