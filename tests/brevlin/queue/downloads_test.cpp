// The older bridge's downloads: the clock by model with its settings and
// the daylight-saving correction, the model change, the wake-up timer, the
// ring byte, the two-way devices' queries and the suspend and resume bytes.
#include "tests/brevlin/brevlin_fixture.h"

namespace brevlin::testing {
namespace {

// Settings live under this key, one subkey for each name, with the text as the subkey's default
// value.
const std::string kKey = "Software\\Zorv\\Hestara(TM)\\";

using hestara::fakes::LocalTm;  // tests/fakes/fake_clock.h

// The tests call the downloads directly and read the result from the queue. Nothing is started
// while the queue is held, so items gather there in the order they were made.
class DownloadsTest : public BrevlinFixture {
 protected:
  explicit DownloadsTest(std::uint8_t model = hestara::kModelRV22T) : BrevlinFixture(model) {
    // Hold the queue so every download stays in it to be looked at.
    queue.bProcessQueue = false;
  }
  void Set(const std::string& name, const std::string& text) { settings.SetDefault(kKey + name, text); }
  std::vector<Bytes> Queued() const {
    std::vector<Bytes> out;
    for (const auto& item : queue.qQueueBase()) out.emplace_back(item.bytes().begin(), item.bytes().end());
    return out;
  }
};

// The model is kept in two places, the driver block and the setting, and both are given the RP20T
// here so that they agree.
class RP20TDownloadsTest : public DownloadsTest {
 protected:
  RP20TDownloadsTest() : DownloadsTest(hestara::kModelRP20T) { Set("Interface", "RP20T"); }
};

// The bytes for 13:45:30, day 31, weekday 2: 0x1E is 30 seconds; 0x69 is 105 minutes, 45 plus 60
// for the odd hour; 0x06 is 13 / 2; 0x1F is the day; 0x04 is bit 2 for the weekday; 0x20 has house
// C's code 2 in its high nibble.
TEST_F(DownloadsTest, ClockOfTheRV22TWithTheTrackcodeHouse) {
  clock.SetLocal(LocalTm(13, 45, 30, 31, 2));
  Set("Trackcode", "C");
  EXPECT_EQ(queue.downloads().DownloadClock(false, false, false, std::nullopt, 0), 1);
  EXPECT_EQ(Queued(), (std::vector<Bytes>{{0x9B, 0x1E, 0x69, 0x06, 0x1F, 0x04, 0x20}}));
  EXPECT_EQ(queue.qQueueBase()[0].chType, kTypeBlock);
}

// The three flags fill the low three bits of the last byte, and with no Trackcode setting the high
// nibble falls back to house A.
TEST_F(DownloadsTest, ClockFlagsAndTheDefaultHouse) {
  clock.SetLocal(LocalTm(0, 0, 0, 0, 0));
  queue.downloads().DownloadClock(true, true, true, std::nullopt, 0);
  EXPECT_EQ(Queued()[0][6], 0x60 | 0x07);  // "A": code 6
}

// Same first seven bytes as the RV22T's clock apart from the header, then a module code, which is
// A1 (0x66) when nothing is set.
TEST_F(RP20TDownloadsTest, ClockOfTheRP20THasEightBytes) {
  clock.SetLocal(LocalTm(13, 45, 30, 31, 2));
  Set("Trackcode", "C");
  queue.downloads().DownloadClock(false, false, false, std::nullopt, 0);
  EXPECT_EQ(Queued(), (std::vector<Bytes>{{0x7B, 0x1E, 0x69, 0x06, 0x1F, 0x04, 0x20, 0x66}}));
}

// A code can come from the caller or from the setting; a valid one from the caller wins and
// replaces the setting.
struct ModuleCase {
  const char* name;
  std::optional<std::string> given;
  std::optional<std::string> setting;
  std::uint8_t eighth;
  std::string saved;  // the setting "RP20T" afterwards
};

// The setting survives from one row to the next, so the row for a missing setting has to come
// first. Example: B3 is house code 14 and unit code 2, hence 0xE2. An unknown code from the caller
// falls back to the setting, an unknown setting to A1.
TEST_F(RP20TDownloadsTest, ModuleCodeOfTheClock) {
  const ModuleCase cases[] = {
      {"default A1", std::nullopt, std::nullopt, 0x66, "A1"},
      {"the setting", std::nullopt, "B3", 0xE2, "B3"},
      {"a given code is saved", "P16", "B3", 0xCC, "P16"},
      {"a code that names no module is neither sent nor saved", "Z9", "B3", 0xE2, "B3"},
      {"a setting that names none: A1", std::nullopt, "Q", 0x66, "Q"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    queue.DropAll();
    if (c.setting) Set("RP20T", *c.setting);
    if (c.given) {
      queue.downloads().DownloadClock(false, false, false, std::string_view(*c.given), 0);
    } else {
      queue.downloads().DownloadClock(false, false, false, std::nullopt, 0);
    }
    ASSERT_EQ(Queued().size(), 1u);
    ASSERT_EQ(Queued()[0].size(), 8u);
    EXPECT_EQ(Queued()[0][7], c.eighth);
    EXPECT_EQ(settings.GetDefault(kKey + "RP20T"), c.saved);
  }
}

// The day counts from 0 at January 1, as the clock sends it.
struct DstCase {
  const char* name;
  const char* dst;
  const char* lat;
  int day;
  int hour;  // the hour the clock carries at 12:00 local
};

// The clock carries standard time, so an hour is taken off inside the daylight-saving period. Day
// 150 lies between 90 and 300 and counts as inside in the north; a negative latitude turns the
// range round, so there day 10 is inside.
TEST_F(DownloadsTest, DaylightSavingCorrection) {
  const DstCase cases[] = {
      {"north, inside: one hour behind", "1", "51.5", 150, 11},
      {"north, outside", "1", "51.5", 10, 12},
      {"south, inside", "1", "-33.9", 150, 12},
      {"south, outside: one hour behind", "1", "-33.9", 10, 11},
      {"off", "0", "51.5", 150, 12},
  };
  const std::time_t jan1 = 1767225600;  // 2026-01-01 00:00 UTC; the fake's local time is UTC
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    queue.DropAll();
    Set("DST", c.dst);
    Set("Lat", c.lat);
    Set("DST_OnDay", "90");
    Set("DST_OffDay", "300");
    // Noon leaves room for the correction without changing the day.
    clock.SetNow(jan1 + c.day * 86400 + 12 * 3600);
    queue.downloads().DownloadClock(false, false, false, std::nullopt, 0);
    const Bytes m = Queued().at(0);
    // Undoes the packing of the hour: 11:00 is sent as 5 double hours and 60 minutes, which gives
    // 5 * 2 + 60 / 60 = 11.
    EXPECT_EQ(m[3] * 2 + m[2] / 60, c.hour);
    EXPECT_EQ(m[4], c.day);
  }
}

// A model passed with the clock takes effect before the clock is built, so this very clock already
// has the new model's length.
TEST_F(DownloadsTest, ModelChangeIsSavedWrittenAndToldToTheGui) {
  const auto gui = windows.OpenWindow("ZorvGUIClass", "Hestara", *this);
  queue.downloads().DownloadClock(false, false, false, std::nullopt, hestara::kModelRP20T);
  EXPECT_EQ(settings.GetDefault(kKey + "Interface"), "RP20T");
  EXPECT_EQ(queue.ddData().bInterface, hestara::kModelRP20T);
  EXPECT_EQ(LastBlock().bInterface, hestara::kModelRP20T);
  EXPECT_EQ(Queued().at(0).size(), 8u);
  ASSERT_EQ(windows.MessagesTo(gui).size(), 1u);
  EXPECT_EQ(windows.MessagesTo(gui)[0].wParam, kModelChangedNotice);
  EXPECT_EQ(windows.MessagesTo(gui)[0].lParam, 1u);

  // The same model again: nothing changes, nobody is told.
  devices.calls.clear();
  queue.downloads().DownloadClock(false, false, false, std::nullopt, hestara::kModelRP20T);
  EXPECT_TRUE(devices.CallsWith(hestara::kIoctlWriteBlock).empty());
  // The earlier notice is still recorded, so an unchanged count of one means that no second was
  // sent.
  EXPECT_EQ(windows.MessagesTo(gui).size(), 1u);

  queue.downloads().DownloadClock(false, false, false, std::nullopt, hestara::kModelRV22T);
  EXPECT_EQ(settings.GetDefault(kKey + "Interface"), "RV22T");
  // Notices accumulate, so the last one belongs to the change back.
  EXPECT_EQ(windows.MessagesTo(gui).back().lParam, 0u);
}

// The first call takes its values from the setting, the second from its arguments. Both give a
// seven-byte block in which only the last two bytes differ.
TEST_F(RP20TDownloadsTest, WakeupTimer) {
  Set("PowerDetect", "3,5");
  queue.downloads().DownloadWakeupTimer();
  queue.downloads().DownloadWakeupTimer(0x21, -1);
  EXPECT_EQ(Queued(), (std::vector<Bytes>{{0xCB, 0, 0, 0, 0, 0x10, 0x20}, {0xCB, 0, 0, 0, 0, 0x00, 0xF0}}));
  EXPECT_EQ(queue.qQueueBase()[0].chType, kTypeBlock);
}

// Called on an RV22T the download leaves the queue untouched, so callers need not check the model
// first.
TEST_F(DownloadsTest, WakeupTimerOnlyForTheRP20T) {
  queue.downloads().DownloadWakeupTimer();
  EXPECT_TRUE(Queued().empty());
}

// The three calls use a missing setting, "0" and "2" in turn. Only the missing one gives 0xEB
// here.
TEST_F(DownloadsTest, RingByteFromTheWakeUpSetting) {
  queue.downloads().DownloadRing();
  Set("WakeUp", "0");
  queue.downloads().DownloadRing();
  Set("WakeUp", "2");
  queue.downloads().DownloadRing();
  EXPECT_EQ(Queued(), (std::vector<Bytes>{{0xEB}, {0xDB}, {0xDB}}));
}

// Each byte of the device file is one module, house in the high nibble and unit in the low, both
// counted from 0: 0x00 is A1 and 0x12 is B3. The length is given because the text starts with a
// zero byte, which would otherwise end it.
TEST_F(DownloadsTest, ClockAsksEveryTwoWayDeviceForItsStatus) {
  files.Put("2way.dev", std::string("\x00\x12", 2));
  queue.downloads().DownloadClock(false, false, false, std::nullopt, 0);
  EXPECT_EQ(translator.texts, (std::vector<std::string>{"A1 Extended Code 023b", "B3 Extended Code 023b"}));
}

// The notice belongs to the removal of the block, not to its queueing, so the application hears of
// it only when the clock leaves the queue.
TEST_F(DownloadsTest, RemovedClockSendsTheBlockNotice) {
  queue.downloads().DownloadClock(false, false, false, std::nullopt, 0);
  queue.RemoveQueueItem();
  EXPECT_EQ(app.sent, (std::vector<RecordingApp::Sent>{{kAppBlockSent, Word(1)}}));
}

// The bytes go out only for an RP20T whose smart peripherals are switched on; the rows fail one
// condition at a time.
struct PeripheralCase {
  const char* name;
  std::uint8_t model;
  const char* smart;
  bool reflection;
  std::vector<Bytes> written;
  std::uint8_t informOffset;
};

// The queue is held in this fixture, yet the bytes are written: they go straight to the writer and
// do not wait behind queued messages.
TEST_F(DownloadsTest, SuspendAndResumeBytes) {
  const PeripheralCase cases[] = {
      {"RP20T with smart peripherals", hestara::kModelRP20T, "1", false, {{0xBB}, {0xAB}}, 0},
      {"in reflection mode", hestara::kModelRP20T, "1", true, {{0xBB}, {0xAB}}, 1},
      {"without them", hestara::kModelRP20T, "0", false, {}, 0},
      {"RV22T", hestara::kModelRV22T, "1", false, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the inform offset of the row before, which would otherwise show up in the rows that
    // write nothing.
    queue.ddData() = {};
    queue.ddData().bInterface = c.model;
    queue.bReflectionMode = c.reflection;
    Set("SmartPeripherals", c.smart);
    queue.downloads().QueueSuspendByte();
    queue.downloads().QueueResumeByte();
    EXPECT_EQ(Written(), c.written);
    // In reflection mode the offset is the length of what was written, 1 for these single bytes.
    EXPECT_EQ(queue.ddData().bInformOffset, c.informOffset);
  }
}

}  // namespace
}  // namespace brevlin::testing
