// Damaged data files on the real file system: every reader of the working
// directory's files and the settings store, fed each file truncated, grown to
// 10 MB and filled with random bytes. Each must behave as defined, say so
// where the user should know, and lose nothing else (the other files of the
// directory, and the settings file itself, stay as they were).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bridge_common/event_log.h"
#include "gantrel/macros/macro_file.h"
#include "gantrel/macros/macro_replay.h"
#include "gantrel/macros/memory_download.h"
#include "gantrel/status/status_store.h"
#include "hestara/formats/eastern_time.h"
#include "hestara/formats/event_log_file.h"
#include "hestara/formats/memory_image.h"
#include "hestara/formats/status_file.h"
#include "hestara/formats/two_way_list.h"
#include "platform/platform_factory.h"
#include "tests/fakes/fake_comms_log.h"
#include "tests/fakes/fake_notices.h"
#include "tests/fakes/fake_ui.h"
#include "tests/fakes/memory_fakes.h"
#include "tests/gantrel/macros/test_doubles.h"

namespace gantrel {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kOversize = 10u << 20;

enum class Damage { kTruncated, kOversized, kRandom };
constexpr Damage kDamages[] = {Damage::kTruncated, Damage::kOversized, Damage::kRandom};

const char* Name(Damage d) {
  switch (d) {
    case Damage::kTruncated: return "truncated";
    case Damage::kOversized: return "oversized";
    case Damage::kRandom: return "random bytes";
  }
  return "?";
}

Bytes RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(rng());
  return out;
}

// The valid file damaged: cut at cut (default: in the middle), padded with
// random bytes to 10 MB, or replaced by as many random bytes.
Bytes Damaged(const Bytes& valid, Damage d, std::size_t cut = 0) {
  switch (d) {
    case Damage::kTruncated:
      return Bytes(valid.begin(), valid.begin() + static_cast<std::ptrdiff_t>(cut ? cut : valid.size() / 2));
    case Damage::kOversized: {
      Bytes out = valid;
      const Bytes pad = RandomBytes(kOversize - valid.size(), 7);
      out.insert(out.end(), pad.begin(), pad.end());
      return out;
    }
    case Damage::kRandom:
      return RandomBytes(valid.size(), 11);
  }
  return {};
}

Bytes FromText(std::string_view text) { return Bytes(text.begin(), text.end()); }

bool Contains(const std::vector<std::string>& lines, std::string_view part) {
  for (const auto& l : lines) {
    if (l.find(part) != std::string::npos) return true;
  }
  return false;
}

// A scratch working directory with a neighbour file in it that no reader may touch.
class HostileFilesTest : public ::testing::Test {
 protected:
  HostileFilesTest() {
    // A new directory of the test's own: created, never one that was there.
    std::random_device random;
    const auto base = std::filesystem::temp_directory_path();
    std::filesystem::path made;
    for (int attempt = 0; attempt < 100 && made.empty(); ++attempt) {
      const auto candidate = base / ("hestara-hostile-" + std::to_string(random()));
      if (std::filesystem::create_directory(candidate)) made = candidate;
    }
    if (made.empty()) throw std::runtime_error("no scratch directory");
    dir = made.string() + "/";
    Write("neighbour.dat", FromText("the user's other data"));
  }
  ~HostileFilesTest() override { std::filesystem::remove_all(dir); }

  void Write(const std::string& name, const Bytes& bytes) {
    std::ofstream out(dir + name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  Bytes Read(const std::string& name) {
    std::ifstream in(dir + name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }
  // Everything in the directory but the file under test.
  std::map<std::string, Bytes> Others(const std::string& except) {
    std::map<std::string, Bytes> out;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
      const std::string name = e.path().filename().string();
      if (name != except) out[name] = Read(name);
    }
    return out;
  }

  std::string dir;
  std::unique_ptr<hestara::platform::IFileSystem> fileSystem = hestara::platform::MakeFileSystem();
  hestara::platform::IFileSystem& files = *fileSystem;
};

// "Device.sts": what can be read is loaded, a short file is reported, and the
// next save writes a complete table holding exactly what was loaded.
TEST_F(HostileFilesTest, StatusFile) {
  hestara::StatusFileContent content;
  for (int i = 0; i < 256; ++i) content.bStatus[0][static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i % 101);
  content.iGroup[3][1] = 0x0F0F;
  content.iOutput[3][1][2] = 42;
  const auto encoded = hestara::EncodeStatusFile(content);
  const Bytes valid(encoded.begin(), encoded.end());

  for (const Damage d : kDamages) {
    SCOPED_TRACE(Name(d));
    const Bytes damaged = Damaged(valid, d, 1500);  // inside iOutput's block
    Write("Device.sts", damaged);
    const auto before = Others("Device.sts");

    hestara::fakes::RecordingWindows windows;
    hestara::fakes::MapSettings settings(dir);
    hestara::fakes::RecordingLog log;
    hestara::fakes::RecordingNotices notices;
    StatusStore store(windows, files, settings, log, notices, testing::GantrelStrings(), 5);

    EXPECT_EQ(store.UpdateStatusFile(), d == Damage::kTruncated ? 0 : 1);
    hestara::StatusFileContent expected;
    hestara::DecodeStatusFile(damaged, expected);
    EXPECT_EQ(store.Data().bStatus, expected.bStatus);
    EXPECT_EQ(store.Group(3, 1), expected.iGroup[3][1]);
    EXPECT_EQ(Contains(log.Lines(), "Device.sts"), d == Damage::kTruncated);

    // Whatever the random table holds, it is used without harm and saved whole.
    store.AddressUnit(3, 2, true);
    const std::uint8_t dim[4] = {0x36, 100, 0, 0};
    store.UpdateStatus(dim);
    const std::uint8_t groupExecute[4] = {0x37, 0x02, 0x40, 0x36};
    store.UpdateStatus(groupExecute);
    store.TransferStatusToFile();
    const Bytes saved = Read("Device.sts");
    ASSERT_EQ(saved.size(), hestara::kStatusFileSize);
    hestara::StatusFileContent reread;
    EXPECT_TRUE(hestara::DecodeStatusFile(saved, reread));
    EXPECT_EQ(reread.bStatus, store.Data().bStatus);
    EXPECT_EQ(reread.iOutput[3][1][2], expected.iOutput[3][1][2]);
    windows.RunPosted();
    EXPECT_EQ(Others("Device.sts"), before);
  }
}

// "zorv.log": the entry goes in, the ring stays readable (the new entries
// are the newest, in order), and a large file is not grown further.
TEST_F(HostileFilesTest, EventLog) {
  hestara::MemoryEventLog ring;
  for (int i = 0; i < 50; ++i) {
    const std::uint8_t b[2] = {static_cast<std::uint8_t>(i), 0x66};
    hestara::AppendEventEntry(ring, hestara::MakeEventEntry(1000 + i, 6, b, 2));
  }
  const Bytes valid = ring.bytes();

  for (const Damage d : kDamages) {
    SCOPED_TRACE(Name(d));
    const Bytes damaged = Damaged(valid, d, 7 * 9 + 2);  // an entry and the offset cut
    Write("zorv.log", damaged);
    const auto before = Others("zorv.log");

    hestara::fakes::RecordingWindows windows;
    hestara::fakes::MapSettings settings(dir);
    hestara::fakes::FixedClock clock(1'700'000'000, 0);
    std::atomic<std::int32_t> monitor{0};
    bridge_common::EventLog log(files, windows, clock, settings, testing::GantrelStrings(), monitor);

    const std::uint8_t first[2] = {0x04, 0x66};
    const std::uint8_t second[2] = {0x02, 0x62};
    ASSERT_EQ(log.TimeStamp(5, first, 2), 1);
    ASSERT_EQ(log.TimeStamp(6, second, 2), 1);
    const std::int32_t stamp = hestara::EasternTimeStamp(clock.LocalTime(clock.Now()));

    const Bytes after = Read("zorv.log");
    const auto entries = hestara::ParseEventLogEntries(after);
    ASSERT_GE(entries.size(), 2u);
    EXPECT_EQ(entries[entries.size() - 2], hestara::MakeEventEntry(stamp, 5, first, 2));
    EXPECT_EQ(entries.back(), hestara::MakeEventEntry(stamp, 6, second, 2));
    EXPECT_LE(after.size(), std::max<std::size_t>(damaged.size(), 18008));
    windows.RunPosted();
    EXPECT_EQ(Others("zorv.log"), before);
  }
}

// "macro.~mp": an image shorter than the memory is never downloaded (it
// would wipe the interface's macros past its end) and is reported; a longer
// one is downloaded from its first 1024 bytes; random bytes are downloaded as
// they are. Replays of every macro offset on the damaged image never transmit.
TEST_F(HostileFilesTest, MemoryImage) {
  Bytes valid(hestara::kImageSize, 0);
  valid[0] = 0x00;
  valid[1] = 0x10;  // initiator table at 0x10
  const std::uint8_t table[] = {0x66, 0x00, 0x01, 0x40, 0xFF, 0xFF};
  std::copy(std::begin(table), std::end(table), valid.begin() + 0x10);
  const std::uint8_t macro[] = {0x01, 0x66, 0x00, 0x01, 0x62};
  std::copy(std::begin(macro), std::end(macro), valid.begin() + 0x40);

  for (const Damage d : kDamages) {
    SCOPED_TRACE(Name(d));
    const Bytes damaged = Damaged(valid, d, 600);
    Write("macro.~mp", damaged);
    const auto before = Others("macro.~mp");

    testing::Journal journal;
    testing::RecordingLog log(journal);
    testing::RecordingQueue queue(journal);
    int progressNotices = 0;
    CMemoryDownload download(
        queue, log, files, [&](std::uint8_t, const std::uint8_t*, int) { ++progressNotices; },
        [this] { return std::optional<std::string>(dir); });

    if (d == Damage::kTruncated) {
      EXPECT_EQ(download.LoadEEPROMMacro(), 0);
      EXPECT_THAT(queue.queued, ::testing::IsEmpty());
      EXPECT_EQ(progressNotices, 0);
      EXPECT_TRUE(Contains(journal.With("log: "), "macro.~mp"));
    } else {
      EXPECT_EQ(download.LoadEEPROMMacro(), 1);
      const auto blocks = hestara::MemoryImage::FromBytes(damaged).DownloadBlocks();
      ASSERT_EQ(queue.queued.size(), blocks.size() + 1);
      for (std::size_t i = 0; i < blocks.size(); ++i) {
        EXPECT_TRUE(std::equal(blocks[i].begin(), blocks[i].end(), queue.queued[i + 1].bData.begin()));
      }
      EXPECT_EQ(progressNotices, 1);
    }

    // The replay: every macro offset of the notice, none may transmit.
    testing::ScriptedTranslator translator(journal);
    CMacroReplay replay(translator, log, files, [this] { return std::optional<std::string>(dir); });
    queue.queued.clear();
    for (int offset = 0; offset < 0x8000; offset += (offset < 1100 ? 1 : 97)) {
      const std::uint8_t notice[2] = {static_cast<std::uint8_t>(offset >> 8), static_cast<std::uint8_t>(offset)};
      replay.PlayEEPROM(notice);
    }
    for (const bool dropped : translator.dropped) EXPECT_TRUE(dropped);
    EXPECT_THAT(queue.queued, ::testing::IsEmpty());
    for (const auto& line : translator.lines) EXPECT_LT(line.size(), 100u);
    EXPECT_EQ(Others("macro.~mp"), before);
  }
}

// "zorv.mac": sections read as far as the file holds them, never more than
// 99 lines of at most 99 characters, and the monitor flag comes back.
TEST_F(HostileFilesTest, MacroFile) {
  const std::string text =
      "[A1 On]\r\nCommand00=A2 On\r\nCommand01=A3 Off\r\n"
      "[Lights]\r\nType=Manual\r\nCommand00=B1 On\r\nCommand01=B2 Dim 50%\r\n";
  const Bytes valid = FromText(text);

  for (const Damage d : kDamages) {
    SCOPED_TRACE(Name(d));
    Write("zorv.mac", Damaged(valid, d, text.find("A3 Off") + 2));
    const auto before = Others("zorv.mac");

    testing::Journal journal;
    testing::RecordingLog log(journal);
    testing::RecordingQueue queue(journal);
    CQueueSink sink(queue, QueuePath::kMainThread);
    testing::ScriptedTranslator translator(journal);
    testing::FakeWindows windows(journal);
    std::atomic<std::int32_t> monitor{1};
    CMacroFile macros(translator, log, files, windows, monitor, testing::GantrelStrings(),
                      [this] { return std::optional<std::string>(dir); });

    macros.ReadMacro("A1 On", kMacroFromPowerLine, nullptr, sink);
    const auto trigger = translator.lines;
    translator.lines.clear();
    macros.ReadMacro("Lights", kMacroFromClient, nullptr, sink);
    const auto client = translator.lines;

    switch (d) {
      case Damage::kTruncated:
        EXPECT_THAT(trigger, ::testing::ElementsAre("A2 On", "A3"));
        EXPECT_THAT(client, ::testing::IsEmpty());
        break;
      case Damage::kOversized:
        EXPECT_THAT(trigger, ::testing::ElementsAre("A2 On", "A3 Off"));
        EXPECT_THAT(client, ::testing::ElementsAre("B1 On", "B2 Dim 50%"));
        break;
      case Damage::kRandom:
        EXPECT_LE(trigger.size() + client.size(), 2u * 99);
        break;
    }
    for (const auto& line : translator.lines) EXPECT_LT(line.size(), 100u);
    EXPECT_EQ(monitor.load(), 1);
    EXPECT_EQ(Others("zorv.mac"), before);
  }
}

// "2way.dev": one status query for each distinct device of the list, so a
// huge or random list cannot hold the line for hours.
TEST_F(HostileFilesTest, TwoWayList) {
  const Bytes valid = {0x8F, 0x12, 0x00};

  for (const Damage d : kDamages) {
    SCOPED_TRACE(Name(d));
    const Bytes damaged = d == Damage::kRandom ? RandomBytes(3000, 5) : Damaged(valid, d, 2);
    Write("2way.dev", damaged);
    const auto before = Others("2way.dev");

    hestara::fakes::RecordingWindows windows;
    hestara::fakes::MapSettings settings(dir);
    hestara::fakes::RecordingLog log;
    hestara::fakes::RecordingNotices notices;
    StatusStore store(windows, files, settings, log, notices, testing::GantrelStrings(), 5);
    testing::Journal journal;
    testing::RecordingQueue queue(journal);
    CQueueSink sink(queue, QueuePath::kMainThread);
    testing::ScriptedTranslator translator(journal);
    // What the program does with the queries: each through the main thread's translator.
    for (const auto& query : store.AutoAckQueries()) {
      std::string text = QueryText(query);
      translator.TranslateCommandLine(text.data(), 0, 0, nullptr, sink);
    }

    std::vector<std::string> expected;
    std::set<std::uint8_t> seen;
    const std::size_t read = std::min(damaged.size(), hestara::kMaxTwoWayBytes);
    for (std::size_t i = 0; i < read; ++i) {
      if (seen.insert(damaged[i]).second) {
        expected.push_back(hestara::DeviceText(hestara::TwoWayDeviceOf(damaged[i])) + " Extended Code 023b");
      }
    }
    EXPECT_EQ(translator.lines, expected);
    EXPECT_LE(queue.queued.size(), 256u);
    EXPECT_EQ(queue.queued.size(), expected.size());
    if (d == Damage::kTruncated) {
      EXPECT_THAT(translator.lines, ::testing::ElementsAre("I16 Extended Code 023b", "B3 Extended Code 023b"));
    }
    EXPECT_EQ(Others("2way.dev"), before);
  }
}

// The settings file: what parsed is still read, the damage is reported once,
// and no write ever replaces the damaged file (it would lose what did not parse).
TEST_F(HostileFilesTest, SettingsFile) {
  const std::string text =
      "Windows Registry Editor Version 5.00\r\n\r\n"
      "[HKEY_CURRENT_USER\\Software\\Zorv\\Hestara(TM)]\r\n"
      "\"COM_Index\"=dword:00000002\r\n"
      "\"Trackcode\"=\"C\"\r\n\r\n"
      "[HKEY_CURRENT_USER\\Software\\Zorv\\Hestara(TM)\\WorkingDirectory]\r\n"
      "@=\"/home/someone/hestara/\"\r\n";
  const Bytes valid = FromText(text);
  const std::string key = "Software\\Zorv\\Hestara(TM)";

  for (const Damage d : kDamages) {
    SCOPED_TRACE(Name(d));
    const Bytes damaged = Damaged(valid, d, text.find("someone"));  // inside the last value's quotes
    Write("settings.reg", damaged);
    auto before = Others("settings.reg");
    before.erase("settings.reg.lock");

    std::ostringstream errors;
    auto store = hestara::platform::MakeSettingsStore(dir + "settings.reg", &errors);
    // Where the settings are not a file (the registry on Windows) there is no file to damage.
    if (store->Location() != dir + "settings.reg") GTEST_SKIP() << "the settings are in " << store->Location();
    if (d != Damage::kRandom) {
      EXPECT_EQ(store->GetDword(key, "COM_Index"), 2u);
      EXPECT_EQ(store->GetString(key, "Trackcode"), "C");
    }
    EXPECT_FALSE(store->SetString(key, "Trackcode", "D"));
    EXPECT_FALSE(store->SetDword(key, "COM_Index", 3));
    EXPECT_FALSE(store->CreateKey(key + "\\Ports"));
    EXPECT_EQ(Read("settings.reg"), damaged);

    const std::string reported = errors.str();
    EXPECT_THAT(reported, ::testing::StartsWith("settings: " + dir + "settings.reg: "));
    EXPECT_EQ(std::count(reported.begin(), reported.end(), '\n'), 1) << reported;
    // Neither the lock file nor a temporary is left as a stray copy of the settings.
    auto others = Others("settings.reg");
    others.erase("settings.reg.lock");
    EXPECT_EQ(others, before);
  }
}

}  // namespace
}  // namespace gantrel
