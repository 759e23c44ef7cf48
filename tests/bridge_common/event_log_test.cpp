/*
 * Drives EventLog::TimeStamp and checks what comes out: file bytes, window commands and report
 * lines. The first fixture runs on in-memory fakes and a fixed clock, so the entry layout, the
 * ring and the time stamp can be compared exactly. The second works on a real directory, because
 * lock contention needs a second handle on the same file. Written entries are read back through
 * ParseEventLogEntries. Window commands and timer changes are posted, so a test has to call
 * RunPosted before it can see them.
 */
#include "bridge_common/event_log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <random>
#include <thread>

#include "hestara/formats/eastern_time.h"
#include "hestara/formats/event_log_file.h"
#include "hestara/protocol/command.h"
#include "platform/platform_factory.h"
#include "tests/fakes/fake_comms_log.h"
#include "tests/fakes/memory_fakes.h"

namespace bridge_common {
namespace {

using hestara::fakes::FixedClock;
using hestara::fakes::MapSettings;
using hestara::fakes::FakeFiles;
using hestara::fakes::RecordingWindows;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Must match the "/work/" given to the fixture's settings plus the log's file name, since the
// tests read the file back by this path.
constexpr const char* kPath = "/work/zorv.log";
// 2026-12-18 09:54:10 UTC.
constexpr std::time_t kNow = 1797587650;

// The log works on the members declared above it, so they have to stay above it: members are built
// in declaration order and destroyed in reverse. Setting monitor later in a test reaches the log
// that is already built.
class EventLogTest : public ::testing::Test {
 protected:
  FakeFiles files;
  RecordingWindows windows;
  MapSettings settings{"/work/"};
  FixedClock clock{kNow, 0};
  hestara::GantrelStringTable strings;
  std::atomic<std::int32_t> monitor{0};
  EventLog log{files, windows, clock, settings, strings, monitor};
};

// A new file holds one 9-byte entry and a 4-byte little-endian trailer, 13 bytes in all. The entry
// is four bytes of time, the function byte and four message bytes, unused ones zero. The trailer
// is the offset for the next entry, here 9.
TEST_F(EventLogTest, FirstEntryCreatesTheFile) {
  const std::uint8_t on = 0x62;
  EXPECT_EQ(log.TimeStamp(6, &on, 1), 1);
  const auto bytes = files.Bytes(kPath);
  ASSERT_EQ(bytes.size(), 13u);
  EXPECT_THAT(std::vector<std::uint8_t>(bytes.begin() + 9, bytes.end()), ElementsAre(9, 0, 0, 0));
  const auto entries = hestara::ParseEventLogEntries(bytes);
  ASSERT_EQ(entries.size(), 1u);
  // The local reading 09:54:10 in December is EST: UTC + 5 h.
  EXPECT_EQ(entries[0].tCurrentTime, kNow + 18000);
  EXPECT_EQ(entries[0].bFunction, 6);
  EXPECT_THAT(entries[0].bMessage, ElementsAre(0x62, 0, 0, 0));
  EXPECT_GE(files.LockCalls(), 1);  // under the advisory lock
}

// The ring holds 2000 entries of 9 bytes, so valid write positions run from 0 to 17991 and a
// stored 18000 means wrap. The last four bytes of the file say where the next entry goes, whatever
// the file's size.
TEST_F(EventLogTest, ContinuesTheRingOfAnExistingFile) {
  // Zeroed file with the offset in its last four bytes, low byte first: 17991 is 0x4647 and is
  // stored as 47 46 00 00.
  auto file = [](std::size_t size, std::uint32_t offset) {
    std::vector<std::uint8_t> bytes(size, 0);
    for (int k = 0; k < 4; ++k) bytes[size - 4 + k] = static_cast<std::uint8_t>(offset >> (8 * k));
    return bytes;
  };
  // The top byte is widened to unsigned before the shift, because shifting a byte of 0x80 or more
  // by 24 would not fit a signed int.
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
    // Growth from 18004 to 18008 puts the new trailer at 18004, so bytes 18000 to 18003 keep the
    // previous one. The case that starts at 18008 is left out, as its file has zeros there.
    if (c.sizeAfter == 18008 && c.size == 18004) {
      EXPECT_EQ(u32(bytes, 18000), 17991u);  // the old offset stays behind
    }
  }
}

// The tester window is present on purpose: without it an empty command list would prove nothing
// about the failed write.
TEST_F(EventLogTest, AFileThatCannotBeOpenedGivesZeroAndNoNotice) {
  windows.Add("Tester", "Housecode Test");
  files.PutText(kPath, "");
  files.MakeReadOnly(kPath);
  const std::uint8_t b = 0x66;
  EXPECT_EQ(log.TimeStamp(5, &b, 1), 0);
  EXPECT_TRUE(files.Bytes(kPath).empty());
  windows.RunPosted();
  EXPECT_THAT(windows.Commands(), IsEmpty());
}

// One TimeStamp leads to a command for the tester, and to a second for the gateway once monitor is
// nonzero. With both windows gone the entry still counts as written, so the result does not depend
// on a listener.
TEST_F(EventLogTest, TellsHousecodeTestAndWhileMonitoringTheGateway) {
  const auto tester = windows.Add("Tester", "Housecode Test");
  const auto gateway = windows.Add("Gate", "Communications Gateway");
  const std::uint8_t b = 0x66;
  log.TimeStamp(5, &b, 1);
  EXPECT_THAT(windows.Commands(), IsEmpty());  // handed to the main thread
  windows.RunPosted();
  EXPECT_THAT(windows.Commands(), ElementsAre(RecordingWindows::Command{tester, 205, 0}));

  // Forgets the first round's command, so the next list shows what the second entry alone caused.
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

// The stamp depends on the local wall clock, not on the instant. The two clocks stand at 12:30 and
// 21:30 UTC, nine hours apart, yet both read 14:30 locally, and that reading is stored as if it
// were Eastern time.
TEST_F(EventLogTest, SameWallClockGivesTheSameStampInEveryZone) {
  // 14:30 local in summer: once on a PC at UTC+2, once at UTC-7.
  FakeFiles filesA;
  FakeFiles filesB;
  FixedClock paris(1783002600 - 7200, 7200);    // 2026-07-02 14:30 at UTC+2
  FixedClock denver(1783002600 + 25200, -25200);  // 2026-07-02 14:30 at UTC-7
  EventLog a(filesA, windows, paris, settings, strings, monitor);
  EventLog b(filesB, windows, denver, settings, strings, monitor);
  const std::uint8_t byte = 0x66;
  a.TimeStamp(5, &byte, 1);
  b.TimeStamp(5, &byte, 1);
  const auto ea = hestara::ParseEventLogEntries(filesA.Bytes(kPath));
  const auto eb = hestara::ParseEventLogEntries(filesB.Bytes(kPath));
  ASSERT_EQ(ea.size(), 1u);
  ASSERT_EQ(eb.size(), 1u);
  EXPECT_EQ(ea[0].tCurrentTime, eb[0].tCurrentTime);
  // 14:30 EDT is 18:30 UTC.
  EXPECT_EQ(ea[0].tCurrentTime, 1783002600 + 4 * 3600);
  const std::tm back = hestara::EasternWallClock(ea[0].tCurrentTime);
  EXPECT_EQ(back.tm_hour, 14);
  EXPECT_EQ(back.tm_min, 30);
}

// The two builder calls leave four entries in call order. The 40 handed to BuildDimBright comes
// back as the second message byte of the last one.
TEST_F(EventLogTest, BuildersWriteTheirEntriesThroughIt) {
  hestara::CPortCommand on;
  on.BuildOnOff(0, 0, true, &log);
  hestara::CPortCommand dim;
  dim.BuildDimBright(1, 2, false, 40, 0x58, &log);
  const auto entries = hestara::ParseEventLogEntries(files.Bytes(kPath));
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].bFunction, 5);
  EXPECT_THAT(entries[0].bMessage, ElementsAre(0x66, 0, 0, 0));
  EXPECT_EQ(entries[1].bFunction, 6);
  EXPECT_THAT(entries[1].bMessage, ElementsAre(0x62, 0, 0, 0));
  EXPECT_THAT(entries[3].bMessage, ElementsAre(0xE4, 40, 0, 0));
}

// 800 entries take 7200 bytes, well below the ring's 18000, so nothing is overwritten and each one
// can be counted. A lost update would shorten the file, and a mixed entry would pair one thread's
// function with the other's byte. The last check expects one posted task per entry, even with no
// window to tell.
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
  const auto entries = hestara::ParseEventLogEntries(bytes);
  ASSERT_EQ(entries.size(), 2u * kEach);
  int fives = 0;
  for (const auto& e : entries) {
    ASSERT_TRUE((e.bFunction == 5 && e.bMessage[0] == 0x66) || (e.bFunction == 6 && e.bMessage[0] == 0x62));
    fives += e.bFunction == 5;
  }
  EXPECT_EQ(fives, kEach);
  EXPECT_EQ(windows.RunPosted(), 2 * kEach);
}

// Another program of the suite holding the lock of "zorv.log" (an flock on
// the real file) must not stop the caller: the entries wait and go out in
// order once the lock is free.
class EventLogLockTest : public ::testing::Test {
 protected:
  // An existing name makes create_directory return false, and the loop draws another number. If
  // all 16 tries fail, dir_ stays empty, which is why each test asserts on it first.
  EventLogLockTest() {
    // A fresh directory of this test's own (std::filesystem, so the Windows build runs it too).
    std::random_device random;
    std::error_code ec;
    const auto base = std::filesystem::temp_directory_path(ec);
    for (int attempt = 0; attempt < 16 && dir_.empty(); ++attempt) {
      const auto dir = base / ("hestara-eventlog-" + std::to_string(random()));
      if (std::filesystem::create_directory(dir, ec) && !ec) dir_ = dir.generic_string();
    }
    settings.emplace(dir_ + "/");
  }
  // The test's own log and lock holder are already destroyed here, so their handles are closed
  // before the directory goes. The error_code overload keeps a failed removal from throwing out of
  // a destructor.
  ~EventLogLockTest() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string Path() const { return dir_ + "/zorv.log"; }
  // The other program: the file opened and locked through its own handle.
  std::unique_ptr<hestara::platform::IFile> HoldLock() {
    auto holder = files.Open(Path(), hestara::platform::FileMode::kReadWriteCreate);
    // EXPECT rather than ASSERT, because a fatal assertion returns void and cannot be used in a
    // function with a result.
    EXPECT_TRUE(holder && holder->Lock());
    return holder;
  }
  // Calls that must come back while the lock is held; if one does not (the
  // fault), the lock is let go so that the test ends and fails.
  void ExpectReturnsWhileLocked(std::unique_ptr<hestara::platform::IFile>& holder, const std::function<void()>& calls) {
    // The calls need a thread of their own, or a blocked one would hang the test. The future's
    // destructor also waits for that thread, so after a timeout the lock has to be released before
    // leaving.
    auto done = std::async(std::launch::async, calls);
    if (done.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      holder->Unlock();
      done.wait();
      FAIL() << "the event log waited for another program's lock";
    }
  }
  std::vector<hestara::EventEntry> Entries() {
    const auto bytes = files.ReadAll(Path(), 1 << 20);
    return bytes ? hestara::ParseEventLogEntries(*bytes) : std::vector<hestara::EventEntry>{};
  }

  std::string dir_;
  std::unique_ptr<hestara::platform::IFileSystem> fileSystem = hestara::platform::MakeFileSystem();
  // Bound to the object made on the line above, so the order of these two members matters.
  hestara::platform::IFileSystem& files = *fileSystem;
  RecordingWindows windows;
  std::optional<MapSettings> settings;
  FixedClock clock{kNow, 0};
  hestara::GantrelStringTable strings;
  std::atomic<std::int32_t> monitor{0};
  hestara::fakes::RecordingLog comms;
  static constexpr hestara::platform::WindowHandle kMain = 9;
};

// A locked file makes TimeStamp queue the entry and return 0 instead of blocking. RetryWaiting
// writes the queue once the lock is free, and the retry timer on kMain runs just while entries
// wait. The lock is reported once, not per entry or per tick.
TEST_F(EventLogLockTest, EntriesWaitForAHeldLockAndGoOutInOrder) {
  ASSERT_FALSE(dir_.empty());
  windows.AddPeer("ZorvClass", "the bridge", kMain);  // the main window, whose timers run
  EventLog log{files, windows, clock, *settings, strings, monitor, &comms, kMain};
  auto holder = HoldLock();
  ExpectReturnsWhileLocked(holder, [&] {
    for (std::uint8_t b = 1; b <= 3; ++b) EXPECT_EQ(log.TimeStamp(6, &b, 1), 0);
  });
  EXPECT_EQ(log.Waiting(), 3u);
  EXPECT_THAT(Entries(), IsEmpty());
  windows.RunPosted();
  EXPECT_TRUE(windows.TimerRunning(kMain, kEventLogRetryTimerId));
  // A timer tick while the lock is still held keeps them.
  ExpectReturnsWhileLocked(holder, [&] { log.RetryWaiting(); });
  EXPECT_EQ(log.Waiting(), 3u);

  holder->Unlock();
  log.RetryWaiting();
  EXPECT_EQ(log.Waiting(), 0u);
  const auto entries = Entries();
  ASSERT_EQ(entries.size(), 3u);
  for (std::uint8_t b = 1; b <= 3; ++b) EXPECT_EQ(entries[b - 1].bMessage[0], b);
  windows.RunPosted();
  EXPECT_FALSE(windows.TimerRunning(kMain, kEventLogRetryTimerId));
  EXPECT_THAT(comms.Lines(), ElementsAre("zorv.log is locked by another program: its entries wait (at most 2000)",
                                         "zorv.log is free again: 3 waiting entries written"));
  // The next entry goes straight in after them.
  const std::uint8_t four = 4;
  EXPECT_EQ(log.TimeStamp(6, &four, 1), 1);
  EXPECT_EQ(Entries().back().bMessage[0], 4);
}

// Traced with a backlog of 2000: entries 0 to 2004 are offered, so 0 to 4 drop out while the lock
// is held. The final entry pushes out 5, leaving 6 to 2004 and itself, which is 2000 written and 6
// given up. They fill the ring exactly once, so the file order is still the write order.
TEST_F(EventLogLockTest, AFullQueueGivesUpTheOldestAndSaysHowMany) {
  ASSERT_FALSE(dir_.empty());
  EventLog log{files, windows, clock, *settings, strings, monitor, &comms};
  auto holder = HoldLock();
  constexpr int kExtra = 5;
  constexpr int kTotal = static_cast<int>(kEventLogBacklog) + kExtra;
  ExpectReturnsWhileLocked(holder, [&] {
    for (int i = 0; i < kTotal; ++i) {
      // Two bytes carry the counter, as it passes 255: 2004 is stored as D4 07.
      const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8)};
      log.TimeStamp(6, bytes, 2);
    }
  });
  EXPECT_EQ(log.Waiting(), kEventLogBacklog);
  holder->Unlock();
  // Without a retry window the next entry writes them: the queue is full,
  // so one more is given up for it.
  const std::uint8_t last[2] = {0xFF, 0xFF};
  EXPECT_EQ(log.TimeStamp(6, last, 2), 1);
  const auto entries = Entries();
  ASSERT_EQ(entries.size(), kEventLogBacklog);
  // The oldest kExtra + 1 were given up; the rest are there in order.
  for (std::size_t k = 0; k + 1 < entries.size(); ++k) {
    const int expected = static_cast<int>(k) + kExtra + 1;
    ASSERT_EQ(entries[k].bMessage[0] | (entries[k].bMessage[1] << 8), expected) << k;
  }
  EXPECT_EQ(entries.back().bMessage[0], 0xFF);
  EXPECT_THAT(comms.Lines(),
              ElementsAre("zorv.log is locked by another program: its entries wait (at most 2000)",
                          "zorv.log is still locked: the oldest waiting entries are given up",
                          "zorv.log is free again: 2000 waiting entries written, 6 given up"));
}

// Unlike a locked file, one that cannot be opened queues nothing: the entry is dropped, Waiting
// stays 0, and a second failure adds no second line.
TEST_F(EventLogLockTest, AFileThatCannotBeOpenedIsNamedWithTheReason) {
  ASSERT_FALSE(dir_.empty());
  // A path component that is a regular file (root passes every permission check).
  files.ReplaceAtomically(dir_ + "/plain", std::vector<std::uint8_t>{1});
  MapSettings inFile{dir_ + "/plain/"};
  EventLog log{files, windows, clock, inFile, strings, monitor, &comms};
  const std::uint8_t b = 1;
  EXPECT_EQ(log.TimeStamp(6, &b, 1), 0);
  EXPECT_EQ(log.TimeStamp(6, &b, 1), 0);
  // The reason is the system's own text ("Not a directory" on POSIX, "Path not found." on Windows).
  ASSERT_EQ(comms.Lines().size(), 1u);
  const std::string named = "Cannot write the event log " + dir_ + "/plain/zorv.log: ";
  EXPECT_THAT(comms.Lines()[0], ::testing::StartsWith(named));
  // Longer than the fixed part, so some reason text follows the colon.
  EXPECT_GT(comms.Lines()[0].size(), named.size());
  EXPECT_EQ(log.Waiting(), 0u);
}

}  // namespace
}  // namespace bridge_common
