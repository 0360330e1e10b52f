#include "vumo/SEGB.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "StreamBytes.h"
#include "biome/Fixture.h"

namespace vumo {
namespace {

using test::rawSegment;

// The payloads as byte ranges [from, to) of the input.
using Ranges = std::vector<std::pair<std::size_t, std::size_t>>;

struct WalkCase {
  const char* name;
  Bytes input;
  Ranges expected;
};

Bytes withSignature(std::size_t length) {
  Bytes b(length, 0);
  std::memcpy(b.data(), "SEGB", 4);
  return b;
}

std::vector<WalkCase> walkCases() {
  Bytes wrongSignature = rawSegment(64, {{20, 1}});
  wrongSignature[0] = 's';
  // 56 bytes leave room for one entry; bytes 24..31 of the header would make
  // a valid second entry if the table were read into the header.
  Bytes oneEntry = rawSegment(56, {{8, 1}});
  oneEntry[24] = 16, oneEntry[25] = oneEntry[26] = oneEntry[27] = 0;
  oneEntry[28] = 1, oneEntry[29] = oneEntry[30] = oneEntry[31] = 0;
  return {
      {"empty input", {}, {}},
      {"47 bytes with the signature", withSignature(47), {}},
      {"signature only", withSignature(4), {}},
      {"wrong first byte", wrongSignature, {}},
      {"single zero entry", withSignature(48), {}},
      {"empty payload", rawSegment(48, {{8, 1}}), {{40, 40}}},
      {"12 then 2 bytes", rawSegment(96, {{20, 1}, {30, 1}}), {{40, 52}, {60, 62}}},
      {"previous end 53 rounds to 56", rawSegment(112, {{21, 1}, {40, 1}}), {{40, 53}, {64, 72}}},
      {"live, deleted, live", rawSegment(128, {{10, 1}, {24, 3}, {40, 1}}), {{40, 42}, {64, 72}}},
      {"state 0 and 2 are not live", rawSegment(128, {{10, 0}, {20, 2}, {30, 1}}), {{60, 62}}},
      {"end past the file stops the walk", rawSegment(128, {{10, 1}, {200, 1}, {30, 1}}), {{40, 42}}},
      {"end before payload start stops", rawSegment(128, {{20, 1}, {22, 1}, {40, 1}}), {{40, 52}}},
      {"end exactly at the file end", rawSegment(64, {{32, 1}}), {{40, 64}}},
      {"end one past the file end", rawSegment(64, {{33, 1}}), {}},
      {"largest end offset", rawSegment(64, {{0xFFFFFFFF, 1}}), {}},
      {"zero entry ends the table", rawSegment(128, {{10, 1}, {0, 1}, {30, 1}}), {{40, 42}}},
      {"table is never read into the header", oneEntry, {{40, 40}}},
  };
}

TEST(SEGBTest, WalksTheTable) {
  for (const WalkCase& c : walkCases()) {
    SCOPED_TRACE(c.name);
    const std::vector<Bytes> records = SEGB::records(c.input);
    ASSERT_EQ(records.size(), c.expected.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
      const auto [from, to] = c.expected[i];
      EXPECT_EQ(records[i], Bytes(c.input.begin() + from, c.input.begin() + to)) << "record " << i;
    }
  }
}

// Where a walk stops on a bad entry lying in the table proper, the file is
// damaged, and said so; the records before the damage still come back. A
// table that ends at an empty entry, or that has run into its own records in
// a full segment, is whole.
TEST(SEGBTest, SaysWhenTheTableProperIsDamaged) {
  const auto segment = [](std::optional<std::pair<std::size_t, fixture::Damage>> damage = std::nullopt) {
    fixture::Segment file;
    for (int i = 0; i < 5; ++i) {
      file.add(fixture::Event{1000.0 + i, "com.example.app", i % 2 == 0});
    }
    if (damage) {
      file.damageAt(damage->first, damage->second);
    }
    return file.bytes();
  };
  Bytes appended = segment();
  appended.push_back(0x0A);
  Bytes garbageAtTheEnd = segment();
  std::fill(garbageAtTheEnd.end() - 32, garbageAtTheEnd.end(), std::uint8_t{0xA5});
  // 96 bytes: two records up to byte 64, their two entries from 64 on; the
  // next entry down lies in the records, whose bytes count up.
  const Bytes full = rawSegment(96, {{20, 1}, {32, 1}});
  const struct {
    const char* name;
    Bytes file;
    std::size_t records;
    SEGB::End end;
  } cases[] = {
      {"one byte appended", appended, 0, SEGB::End::damaged},
      {"an entry in the middle pointing past the end of the file",
       segment({{2, fixture::Damage::endPastFile}}), 2, SEGB::End::damaged},
      {"an entry in the middle ending before its payload start",
       segment({{2, fixture::Damage::endBeforeStart}}), 2, SEGB::End::damaged},
      {"zero padding, then garbage entries at the end", garbageAtTheEnd, 0, SEGB::End::damaged},
      {"a full segment whose table meets its records", full, 2, SEGB::End::clean},
      {"an empty entry ending the table", segment({{2, fixture::Damage::zeroEnd}}), 2, SEGB::End::clean},
      {"a whole file", segment(), 5, SEGB::End::clean},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t records = 0;
    EXPECT_EQ(SEGB::walk(c.file, [&](ByteView) { ++records; }), c.end);
    EXPECT_EQ(records, c.records);
  }
}

TEST(SEGBTest, GarbageEntriesStopAtTheFirstBadOne) {
  // Valid records, then a run of non-zero garbage entries from the table's front.
  Bytes file = test::segmentFile(std::vector<test::SegmentRecord>{{{1, 2, 3}, 1}, {{4, 5}, 1}}, 6);
  for (std::size_t at = file.size() - 16 * 8; at < file.size() - 32; ++at) {
    file[at] = 0xA5;
  }
  EXPECT_EQ(SEGB::records(file), (std::vector<Bytes>{{1, 2, 3}, {4, 5}}));
}

TEST(SEGBTest, PayloadsAreCopies) {
  Bytes file = test::segmentFile({Bytes{7, 8, 9}});
  const std::vector<Bytes> records = SEGB::records(file);
  std::fill(file.begin(), file.end(), 0);
  file.clear();
  file.shrink_to_fit();
  EXPECT_EQ(records, (std::vector<Bytes>{{7, 8, 9}}));
}

TEST(SEGBTest, WalkAndRecordsAgree) {
  const Bytes file = test::segmentFile({{Bytes{1}, 1}, {Bytes{2, 2}, 3}, {Bytes{}, 1}, {Bytes{3, 3, 3}, 1}});
  std::vector<Bytes> walked;
  SEGB::walk(file, [&](ByteView payload) { walked.emplace_back(payload.begin(), payload.end()); });
  EXPECT_EQ(walked, SEGB::records(file));
  EXPECT_EQ(walked, (std::vector<Bytes>{{1}, {}, {3, 3, 3}}));
}

}  // namespace
}  // namespace vumo
