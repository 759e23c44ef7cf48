#include "bridge_common/event_log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "hestara/formats/eastern_time.h"
#include "hestara/formats/event_log_file.h"
#include "hestara/protocol/command.h"
#include "tests/gantrel/logs/local_fakes.h"

namespace bridge_common {
namespace {

using gantrel::localfakes::FixedClock;
using gantrel::localfakes::MapSettings;
using gantrel::localfakes::MemoryFiles;
using gantrel::localfakes::RecordingWindows;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr const char* kPath = "/work/zorv.log";
// 2026-12-18 09:54:10 UTC.
constexpr std::time_t kNow = 1797587650;

class EventLogTest : public ::testing::Test {
 protected:
  MemoryFiles files;
  RecordingWindows windows;
  MapSettings settings{"/work/"};
  FixedClock clock{kNow, 0};
  hestara::StringTable strings{hestara::Program::kGantrel};
  std::atomic<std::int32_t> monitor{0};
  EventLog log{files, windows, clock, settings, strings, monitor};
};

TEST_F(EventLogTest, FirstEntryCreatesTheFile) {
  const std::uint8_t on = 0x62;
  EXPECT_EQ(log.TimeStamp(6, &on, 1), 1);
  const auto bytes = files.Bytes(kPath);
  ASSERT_EQ(bytes.size(), 13u);
  EXPECT_THAT(std::vector<std::uint8_t>(bytes.begin() + 9, bytes.end()), ElementsAre(9, 0, 0, 0));
  const auto entries = hestara::ReadEventLog(bytes);
  ASSERT_EQ(entries.size(), 1u);
  // The local reading 09:54:10 in December is EST: UTC + 5 h.
  EXPECT_EQ(entries[0].tCurrentTime, kNow + 18000);
  EXPECT_EQ(entries[0].bFunction, 6);
  EXPECT_THAT(entries[0].bMessage, ElementsAre(0x62, 0, 0, 0));
  EXPECT_GE(files.LockCalls(), 1);  // under the advisory lock
}

TEST_F(EventLogTest, ContinuesTheRingOfAnExistingFile) {
  auto file = [](std::size_t size, std::uint32_t offset) {
    std::vector<std::uint8_t> bytes(size, 0);
    for (int k = 0; k < 4; ++k) bytes[size - 4 + k] = static_cast<std::uint8_t>(offset >> (8 * k));
    return bytes;
  };
  auto u32 = [](const std::vector<std::uint8_t>& b, std::size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
  };
  struct Case {
    const char* name;
    std::size_t size;
    std::uint32_t stored;
    std::size_t entryAt;
    std::size_t sizeAfter;
    std::uint32_t offsetAfter;
  };
  const Case cases[] = {
      {"full ring wraps to 0", 18004, 18000, 0, 18004, 9},
      {"end of the second pass grows to 18008", 18004, 17991, 17991, 18008, 18000},
      {"third pass keeps 18008", 18008, 17991, 17991, 18008, 18000},
      {"after 4000 entries back to 0", 18008, 18000, 0, 18008, 9},
      {"stored 20000 restarts at 0", 40, 20000, 0, 40, 9},
  };
  const std::uint8_t byte = 0x6E;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    files.Put(kPath, file(c.size, c.stored));
    EXPECT_EQ(log.TimeStamp(5, &byte, 1), 1);
    const auto bytes = files.Bytes(kPath);
    ASSERT_EQ(bytes.size(), c.sizeAfter);
    EXPECT_EQ(bytes[c.entryAt + 4], 5);
    EXPECT_EQ(bytes[c.entryAt + 5], 0x6E);
    EXPECT_EQ(u32(bytes, bytes.size() - 4), c.offsetAfter);
    if (c.sizeAfter == 18008 && c.size == 18004) {
      EXPECT_EQ(u32(bytes, 18000), 17991u);  // the old offset stays behind
    }
  }
}

TEST_F(EventLogTest, AFileThatCannotBeOpenedGivesZeroAndNoNotice) {
  windows.Add("Tester", "Housecode Test");
  files.Put(kPath, {});
  files.MakeReadOnly(kPath);
  const std::uint8_t b = 0x66;
  EXPECT_EQ(log.TimeStamp(5, &b, 1), 0);
  EXPECT_TRUE(files.Bytes(kPath).empty());
  windows.RunPosted();
  EXPECT_THAT(windows.Commands(), IsEmpty());
}

TEST_F(EventLogTest, TellsHousecodeTestAndWhileMonitoringTheGateway) {
  const auto tester = windows.Add("Tester", "Housecode Test");
  const auto gateway = windows.Add("Gate", "Communications Gateway");
  const std::uint8_t b = 0x66;
  log.TimeStamp(5, &b, 1);
  EXPECT_THAT(windows.Commands(), IsEmpty());  // handed to the main thread
  windows.RunPosted();
  EXPECT_THAT(windows.Commands(), ElementsAre(RecordingWindows::Command{tester, 205, 0}));

  windows.ClearSent();
  monitor = 1;
  log.TimeStamp(5, &b, 1);
  windows.RunPosted();
  EXPECT_THAT(windows.Commands(), ElementsAre(RecordingWindows::Command{tester, 205, 0},
                                              RecordingWindows::Command{gateway, 205, 0}));

  windows.ClearSent();
  windows.Remove(tester);
  windows.Remove(gateway);
  EXPECT_EQ(log.TimeStamp(5, &b, 1), 1);
  windows.RunPosted();
  EXPECT_THAT(windows.Commands(), IsEmpty());
}

TEST_F(EventLogTest, SameWallClockGivesTheSameStampInEveryZone) {
  // 14:30 local in summer: once on a PC at UTC+2, once at UTC-7.
  MemoryFiles filesA;
  MemoryFiles filesB;
  FixedClock paris(1783002600 - 7200, 7200);    // 2026-07-02 14:30 at UTC+2
  FixedClock denver(1783002600 + 25200, -25200);  // 2026-07-02 14:30 at UTC-7
  EventLog a(filesA, windows, paris, settings, strings, monitor);
  EventLog b(filesB, windows, denver, settings, strings, monitor);
  const std::uint8_t byte = 0x66;
  a.TimeStamp(5, &byte, 1);
  b.TimeStamp(5, &byte, 1);
  const auto ea = hestara::ReadEventLog(filesA.Bytes(kPath));
  const auto eb = hestara::ReadEventLog(filesB.Bytes(kPath));
  ASSERT_EQ(ea.size(), 1u);
  ASSERT_EQ(eb.size(), 1u);
  EXPECT_EQ(ea[0].tCurrentTime, eb[0].tCurrentTime);
  // 14:30 EDT is 18:30 UTC.
  EXPECT_EQ(ea[0].tCurrentTime, 1783002600 + 4 * 3600);
  const std::tm back = hestara::EasternWallClock(ea[0].tCurrentTime);
  EXPECT_EQ(back.tm_hour, 14);
  EXPECT_EQ(back.tm_min, 30);
}

TEST_F(EventLogTest, BuildersWriteTheirEntriesThroughIt) {
  hestara::CPortCommand on;
  on.BuildOnOff(0, 0, true, &log);
  hestara::CPortCommand dim;
  dim.BuildDimBright(1, 2, false, 40, 0x58, &log);
  const auto entries = hestara::ReadEventLog(files.Bytes(kPath));
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].bFunction, 5);
  EXPECT_THAT(entries[0].bMessage, ElementsAre(0x66, 0, 0, 0));
  EXPECT_EQ(entries[1].bFunction, 6);
  EXPECT_THAT(entries[1].bMessage, ElementsAre(0x62, 0, 0, 0));
  EXPECT_THAT(entries[3].bMessage, ElementsAre(0xE4, 40, 0, 0));
}

TEST_F(EventLogTest, ConcurrentCallersNeverInterleaveAnEntry) {
  constexpr int kEach = 400;
  auto writer = [&](std::uint8_t type, std::uint8_t byte) {
    for (int i = 0; i < kEach; ++i) log.TimeStamp(type, &byte, 1);
  };
  std::thread input(writer, 5, 0x66);
  std::thread main(writer, 6, 0x62);
  input.join();
  main.join();
  const auto bytes = files.Bytes(kPath);
  EXPECT_EQ(bytes.size(), 9u * 2 * kEach + 4);
  const auto entries = hestara::ReadEventLog(bytes);
  ASSERT_EQ(entries.size(), 2u * kEach);
  int fives = 0;
  for (const auto& e : entries) {
    ASSERT_TRUE((e.bFunction == 5 && e.bMessage[0] == 0x66) || (e.bFunction == 6 && e.bMessage[0] == 0x62));
    fives += e.bFunction == 5;
  }
  EXPECT_EQ(fives, kEach);
  EXPECT_EQ(windows.RunPosted(), 2 * kEach);
}

}  // namespace
}  // namespace bridge_common
