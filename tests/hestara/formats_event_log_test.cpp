/*
 * Pins the event log file, a ring of 2000 nine-byte entries followed by the offset for the next
 * write. Appending reads that offset from the end of the file, plans the positions and writes the
 * entry and the new offset; reading uses it to return the entries oldest first. The tests use an
 * in-memory log and number the entries through their time stamps, so a lost, repeated or misplaced
 * entry shows as a wrong number.
 */
#include "hestara/formats/event_log_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace hestara {
namespace {

using ::testing::ElementsAre;

// The top byte is widened to unsigned before the shift, since a value of 0x80 or more would
// otherwise reach the sign bit of an int.
std::uint32_t U32At(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
// The next write offset is the last four bytes of the file, whatever the file's size.
std::uint32_t LastU32(const std::vector<std::uint8_t>& b) { return U32At(b, b.size() - 4); }

// Writes entries whose time stamps count from first.
void Write(MemoryEventLog& log, int count, int first = 1) {
  for (int i = 0; i < count; ++i) {
    const std::uint8_t byte = 0x66;
    AppendEventEntry(log, MakeEventEntry(first + i, kEntryAddress, &byte, 1));
  }
}

// Four bytes of time, one of function and four of message. Unused message bytes are 0, and a null
// pointer gives an all-zero message whatever the count.
TEST(EventLogFileTest, EntryLayoutIsPackedLittleEndian) {
  const std::uint8_t bytes[] = {0x62, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
  EXPECT_THAT(EncodeEventEntry(MakeEventEntry(0x01020304, 6, bytes, 1)),
              ElementsAre(0x04, 0x03, 0x02, 0x01, 0x06, 0x62, 0x00, 0x00, 0x00));
  // Only the first four bytes are recorded.
  const auto seven = MakeEventEntry(-2, 6, bytes, 7);
  EXPECT_THAT(EncodeEventEntry(seven), ElementsAre(0xFE, 0xFF, 0xFF, 0xFF, 0x06, 0x62, 0x11, 0x22, 0x33));
  EXPECT_EQ(DecodeEventEntry(EncodeEventEntry(seven)), seven);
  EXPECT_EQ(MakeEventEntry(1, 6, nullptr, 3).bMessage, (std::array<std::uint8_t, 4>{}));
}

TEST(EventLogFileTest, RingFillsWrapsAndGrowsOnceAtTheEndOfTheSecondPass) {
  MemoryEventLog log;
  // One entry makes 9 + 4 = 13 bytes, and the next entry goes to offset 9, over the old stored
  // offset.
  Write(log, 1);
  EXPECT_EQ(log.bytes().size(), 13u);
  EXPECT_EQ(LastU32(log.bytes()), 9u);

  // The 2000th entry ends at 18000, so the stored offset equals the end of the ring; the next
  // write takes that as the signal to wrap.
  Write(log, 1999, 2);
  EXPECT_EQ(log.bytes().size(), 18004u);
  EXPECT_EQ(LastU32(log.bytes()), 18000u);

  Write(log, 1, 2001);  // overwrites the oldest entry
  EXPECT_EQ(log.bytes().size(), 18004u);
  EXPECT_EQ(LastU32(log.bytes()), 9u);
  EXPECT_EQ(U32At(log.bytes(), 0), 2001u);

  // The last entry of the second pass puts its offset at 18004 instead of 18000, which adds four
  // bytes. The old offset 17991 stays at 18000, and from then on the offset is kept at 18004.
  Write(log, 1999, 2002);  // 4000 in all
  EXPECT_EQ(log.bytes().size(), 18008u);
  EXPECT_EQ(LastU32(log.bytes()), 18000u);
  EXPECT_EQ(U32At(log.bytes(), 18000), 17991u);  // left behind, never read again

  Write(log, 1, 4001);
  EXPECT_EQ(U32At(log.bytes(), 0), 4001u);
  EXPECT_EQ(LastU32(log.bytes()), 9u);
  EXPECT_EQ(U32At(log.bytes(), 18000), 17991u);

  // Entries 4002 to 6001: the first 1999 finish the third pass and the last one starts the next,
  // so the stored offset is 9 again.
  Write(log, 2000, 4002);  // the third pass keeps the size
  EXPECT_EQ(log.bytes().size(), 18008u);
  EXPECT_EQ(LastU32(log.bytes()), 9u);
}

TEST(EventLogFileTest, ForeignOrShortFilesRestartTheRingAtZero) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> file;
    std::int64_t entryAt;
  };
  // The offset occupies the last four of the 40 bytes, 36 to 39, low byte first.
  std::vector<std::uint8_t> stored20000(40, 0);
  stored20000[36] = 0x20;  // 20000 = 0x4E20
  stored20000[37] = 0x4E;
  std::vector<std::uint8_t> stored18000(22, 0);
  stored18000[18] = 0x50;  // 18000 = 0x4650
  stored18000[19] = 0x46;
  const Case cases[] = {
      {"empty", {}, 0},
      {"stored offset 20000", stored20000, 0},
      {"stored offset 18000", stored18000, 0},
      {"two bytes", {0xAA, 0xBB}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryEventLog log(c.file);
    Write(log, 1, 0x77);
    // The time stamp comes first in an entry, low byte first, so 0x77 marks where the entry was
    // written.
    EXPECT_EQ(log.bytes()[c.entryAt], 0x77);
    EXPECT_EQ(LastU32(log.bytes()), static_cast<std::uint32_t>(c.entryAt + 9));
  }
}

TEST(EventLogFileTest, PlanMatchesTheRingRules) {
  struct Case {
    std::int64_t size;
    std::optional<std::uint32_t> stored;
    RingWrite plan;
  };
  // Each plan lists where the entry goes, where the offset is stored, and the offset's new value.
  // At size 13 with 9 stored, the entry takes 9 to 17, and the value 18 is stored at 18.
  const Case cases[] = {
      {0, std::nullopt, {0, 9, 9}},
      {13, 9, {9, 18, 18}},
      {18004, 18000, {0, 18000, 9}},
      {18004, 17991, {17991, 18004, 18000}},  // the one growth to 18008
      {18008, 17991, {17991, 18004, 18000}},
      {18008, 18000, {0, 18004, 9}},
  };
  for (const auto& c : cases) {
    const auto plan = PlanRingWrite(c.size, c.stored);
    EXPECT_EQ(plan.entryOffset, c.plan.entryOffset) << c.size;
    EXPECT_EQ(plan.offsetOffset, c.plan.offsetOffset) << c.size;
    EXPECT_EQ(plan.nextOffset, c.plan.nextOffset) << c.size;
  }
}

std::vector<std::int32_t> Times(const std::vector<EventEntry>& entries) {
  std::vector<std::int32_t> t;
  for (const auto& e : entries) t.push_back(e.tCurrentTime);
  return t;
}

TEST(EventLogFileTest, ReaderReturnsTheEntriesOldestFirst) {
  MemoryEventLog log;
  EXPECT_TRUE(ParseEventLogEntries(log.bytes()).empty());
  Write(log, 3);
  EXPECT_THAT(Times(ParseEventLogEntries(log.bytes())), ElementsAre(1, 2, 3));

  Write(log, 1997, 4);  // full, not yet wrapped
  auto entries = ParseEventLogEntries(log.bytes());
  ASSERT_EQ(entries.size(), 2000u);
  EXPECT_EQ(entries.front().tCurrentTime, 1);
  EXPECT_EQ(entries.back().tCurrentTime, 2000);

  // After 2005 entries the first five are overwritten, so the oldest is 6 and reading starts in
  // the middle of the ring.
  Write(log, 5, 2001);  // wrapped
  entries = ParseEventLogEntries(log.bytes());
  ASSERT_EQ(entries.size(), 2000u);
  EXPECT_EQ(entries.front().tCurrentTime, 6);
  EXPECT_EQ(entries.back().tCurrentTime, 2005);

  // The oldest remaining entry is 4002 - 2000 + 1 = 2003. The leftover four bytes at 18000 must
  // not be taken for part of an entry.
  Write(log, 1997, 2006);  // 4002 entries: the 18008-byte file
  ASSERT_EQ(log.bytes().size(), 18008u);
  entries = ParseEventLogEntries(log.bytes());
  ASSERT_EQ(entries.size(), 2000u);
  EXPECT_EQ(entries.front().tCurrentTime, 2003);
  EXPECT_EQ(entries.back().tCurrentTime, 4002);
  EXPECT_EQ(entries.back().bFunction, kEntryAddress);
  EXPECT_EQ(entries.back().bMessage[0], 0x66);
}

}  // namespace
}  // namespace hestara
