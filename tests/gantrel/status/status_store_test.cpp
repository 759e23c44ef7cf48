#include "gantrel/status/status_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "hestara/formats/status_file.h"
#include "hestara/protocol/codes.h"
#include "tests/fakes/fake_comms_log.h"
#include "tests/fakes/fake_notices.h"
#include "tests/fakes/fake_ui.h"
#include "tests/fakes/memory_fakes.h"

namespace gantrel {
namespace {

using hestara::fakes::MapSettings;
using hestara::fakes::FakeFiles;
using hestara::fakes::NoticeCall;
using hestara::fakes::RecordingLog;
using hestara::fakes::RecordingNotices;
using hestara::fakes::RecordingWindows;
using ::testing::_;
using ::testing::ElementsAre;
using ::testing::Invoke;
using ::testing::IsEmpty;
using ::testing::StrEq;

constexpr hestara::platform::WindowHandle kMain = 5;

// House letter and unit number to codes.
unsigned House(char letter) { return hestara::CodeOfIndex(letter - 'A'); }
// The unit number is 1-based, the code is not in number order, and the code is also the bit
// position in address and group masks. Unit 1 has code 6, so its bit is 0x0040; unit 13 has code
// 0, so its bit is 0x0001.
unsigned Unit(int unit) { return hestara::CodeOfIndex(unit - 1); }
// Columns of the table follow plain letter and number order, not code order: B3 is 1 * 16 + 3 - 1
// = 18. Using Unit() here would reach another device.
int Index(char letter, int unit) { return (letter - 'A') * 16 + unit - 1; }
// The house code fills the high four bits and the function the low four: A has code 6 and On is 2,
// so On for house A is 0x62.
std::uint8_t Fn(char letter, unsigned f) { return static_cast<std::uint8_t>(House(letter) << 4 | f); }

// Gives each test its own store and fakes, with helpers that build the received bytes from letters
// and unit numbers. Nothing carries over from one test to the next.
class StatusStoreTest : public ::testing::Test {
 protected:
  // The body runs after the members are built, so the store already exists when the two windows
  // are registered.
  StatusStoreTest() {
    windows.AddPeer("ZorvClass", "the bridge", kMain);  // the main window, whose timers run
    gui = windows.Add("ZorvGUIClass", "Hestara");
  }

  void Address(char letter, int unit) { store.AddressUnit(House(letter), Unit(unit), false); }
  // The mask set by Address stays in force afterwards, so several functions may follow one
  // address. The second byte carries the amount of a Dim or Bright; the other functions are sent
  // with 0 there.
  void Function(char letter, unsigned f, std::uint8_t extra = 0) {
    const std::uint8_t bytes[4] = {Fn(letter, f), extra, 0, 0};
    store.UpdateStatus(bytes);
  }
  // Function 7 names its unit in the second byte, so no Address call is needed before it. The
  // result is a query for the device, or nothing when the command asks for none.
  std::optional<DeviceQuery> Extended(char letter, int unit, std::uint8_t data, std::uint8_t command) {
    const std::uint8_t bytes[4] = {Fn(letter, 7), static_cast<std::uint8_t>(Unit(unit)), data, command};
    return store.UpdateStatus(bytes);
  }
  std::uint8_t Row(int row, char letter, int unit) { return store.Level(row, Index(letter, unit)); }
  // The advises the GUI window received once the main thread ran.
  std::vector<std::vector<std::uint8_t>> Advises() {
    windows.RunPosted();
    std::vector<std::vector<std::uint8_t>> out;
    for (const auto& c : windows.CopyData()) {
      EXPECT_EQ(c.to, gui);
      EXPECT_EQ(c.from, kMain);
      EXPECT_EQ(c.code, 4u);
      EXPECT_EQ(c.data.size(), 1024u);
      out.push_back(c.data);
    }
    windows.ClearSent();
    return out;
  }

  RecordingWindows windows;
  FakeFiles files;
  MapSettings settings{"/w/"};
  RecordingLog log;
  RecordingNotices notices;
  hestara::GantrelStringTable strings;
  hestara::platform::WindowHandle gui = 0;
  // Declared last because members are built in declaration order and the store's constructor is
  // handed the fakes above it.
  StatusStore store{windows, files, settings, log, notices, strings, kMain};
};

TEST_F(StatusStoreTest, OnForA1StartsTheImpulseAndReportsTwice) {
  Address('A', 1);
  EXPECT_EQ(store.AddressMask(House('A')), 0x0040u);
  Function('A', hestara::kFnOn);
  const auto data = store.Data();
  EXPECT_EQ(data.bOnOff[0][0], 1);
  // Rows 0 and 2 hold levels up to 100, while rows 1 and 3 mark an appliance as on with 255. One
  // On sets all four for the addressed unit.
  EXPECT_EQ(data.bStatus[0][0], 100);
  EXPECT_EQ(data.bStatus[1][0], 255);
  EXPECT_EQ(data.bStatus[2][0], 100);
  EXPECT_EQ(data.bStatus[3][0], 255);
  EXPECT_EQ(data.bImpulse[0], 100);
  // 50 is the resting value of an impulse; On lifts it to 100 and Off drops it to 0. The neighbour
  // A2 was not addressed and stays at rest.
  EXPECT_EQ(data.bImpulse[1], 50);
  EXPECT_FALSE(windows.TimerRunning(kMain, 2));  // started by the main thread
  auto advises = Advises();
  ASSERT_EQ(advises.size(), 1u);
  EXPECT_EQ(advises[0][0], 100);
  // Offset 256 is the first byte of row 1, so this is A1's appliance state.
  EXPECT_EQ(advises[0][256], 255);
  EXPECT_TRUE(windows.TimerRunning(kMain, 2));

  // Nine ticks leave the impulse up and send nothing. The tenth ends it, which sends the second
  // advise and stops the timer, since no other impulse is running.
  for (int tick = 1; tick < 10; ++tick) {
    store.ResetImpulse();
    EXPECT_EQ(store.Data().bImpulse[0], 100) << tick;
  }
  EXPECT_THAT(Advises(), IsEmpty());
  store.ResetImpulse();  // the tenth tick
  EXPECT_EQ(store.Data().bImpulse[0], 50);
  EXPECT_EQ(Advises().size(), 1u);
  EXPECT_FALSE(windows.TimerRunning(kMain, 2));
  EXPECT_EQ(store.ImpulseTimer(), 0u);

  // A new Off starts it again, for 10 more ticks.
  Function('A', hestara::kFnOff);
  EXPECT_EQ(store.Data().bImpulse[0], 0);
  EXPECT_EQ(store.Data().bOnOff[1][0], 1);
  EXPECT_EQ(store.TimerQueue(0), 10);
  Advises();
  EXPECT_TRUE(windows.TimerRunning(kMain, 2));
  EXPECT_EQ(windows.TimerStarts(), 2);
}

// On sets a level to 100 only when it was 0. A dimmed lamp at 37 keeps its 37 in both level rows.
TEST_F(StatusStoreTest, OnKeepsAKnownLevel) {
  store.SetLevel(0, Index('A', 1), 37);
  store.SetLevel(2, Index('A', 1), 37);
  Address('A', 1);
  Function('A', hestara::kFnOn);
  EXPECT_EQ(Row(0, 'A', 1), 37);
  EXPECT_EQ(Row(2, 'A', 1), 37);
}

TEST_F(StatusStoreTest, AllUnitsFunctionsNeedAnAddressedUnitAndStillReport) {
  store.SetLevel(0, Index('B', 3), 60);
  Function('B', hestara::kFnAllLightsOff);
  // No unit of house B is addressed yet, so the 60 stays, although the function is still advised.
  EXPECT_EQ(Row(0, 'B', 3), 60);
  EXPECT_EQ(Advises().size(), 1u);

  // With one unit addressed, All Lights Off applies to the whole house.
  Address('B', 1);
  Function('B', hestara::kFnAllLightsOff);
  EXPECT_EQ(Row(0, 'B', 3), 0);

  // The callers' all-units form: mask 0xFFFF for the call, 0 after it.
  const std::uint8_t allOn = Fn('C', hestara::kFnAllLightsOn);
  store.UpdateStatusAllUnits(&allOn);
  EXPECT_EQ(Row(0, 'C', 16), 100);
  EXPECT_EQ(Row(1, 'C', 16), 0);  // lights only: appliance states stay
  EXPECT_EQ(store.AddressMask(House('C')), 0u);
  // The translator's entry for a client's All Units Off.
  store.SetAddressMask(House('C'), 1U << Unit(2));
  store.UpdateWholeHouse(Fn('C', hestara::kFnAllUnitsOff));
  EXPECT_EQ(Row(0, 'C', 16), 0);
  EXPECT_EQ(store.AddressMask(House('C')), 0u);
}

TEST_F(StatusStoreTest, HailAndStatusRequestChangeNothingAndSendNoReport) {
  Address('A', 1);
  for (unsigned f : {hestara::kFnHailRequest, hestara::kFnHailAcknowledge, hestara::kFnStatusRequest})
    Function('A', f);
  EXPECT_EQ(store.Data().bStatus, REGDATA{}.bStatus);
  // Zero posted items shows that no advise was even queued, which an empty list of sent messages
  // alone would not prove.
  EXPECT_EQ(windows.RunPosted(), 0);
}

TEST_F(StatusStoreTest, LevelRulesPerFunction) {
  struct Case {
    const char* name;
    unsigned f;
    std::uint8_t amount;
    std::uint8_t level;      // rows 0 and 2 before
    std::uint8_t appliance;  // rows 1 and 3 before
    std::uint8_t levelAfter;
    std::uint8_t applianceAfter;
  };
  // Amounts are scaled from 210 to 100, so 42 is a step of 20 and 210 a step of 100. Dim counts a
  // level of 0 as 100 first, giving 100 - 20 = 80, but turns 255 into 100 without a step. Bright
  // turns 0 straight into 100. Other steps stay within 1 and 100: 15 - 20 ends at 1, and 90 + 20
  // at 100.
  const Case cases[] = {
      {"Dim 42 from 0", hestara::kFnDim, 42, 0, 0, 80, 0},
      {"Dim 42 from 100", hestara::kFnDim, 42, 100, 0, 80, 0},
      {"Dim 42 from 15", hestara::kFnDim, 42, 15, 0, 1, 0},
      {"Dim 42 from 255", hestara::kFnDim, 42, 255, 0, 100, 0},
      {"Dim 210 from 100", hestara::kFnDim, 210, 100, 0, 1, 0},
      {"Dim 210 from 0", hestara::kFnDim, 210, 0, 0, 1, 0},
      {"Bright 42 from 0", hestara::kFnBright, 42, 0, 0, 100, 0},
      {"Bright 42 from 90", hestara::kFnBright, 42, 90, 0, 100, 0},
      {"Bright 42 from 30", hestara::kFnBright, 42, 30, 0, 50, 0},
      {"Bright 210 from 254", hestara::kFnBright, 210, 254, 0, 100, 0},
      {"All Units Off", hestara::kFnAllUnitsOff, 0, 80, 255, 0, 0},
      {"All Lights On from 0", hestara::kFnAllLightsOn, 0, 0, 0, 100, 0},
      {"All Lights On from 40", hestara::kFnAllLightsOn, 0, 40, 0, 40, 0},
      {"Off", hestara::kFnOff, 0, 80, 255, 0, 0},
      {"All Lights Off", hestara::kFnAllLightsOff, 0, 80, 255, 0, 255},
      {"Preset Dim 10", hestara::kFnPresetDim0, 0, 80, 0, 0, 0},
      {"Preset Dim 11", hestara::kFnPresetDim1, 0, 80, 0, 0, 0},
      {"Extended Data Xfer", hestara::kFnExtendedData, 0, 80, 0, 0, 0},
      {"Status On", hestara::kFnStatusOn, 0, 0, 0, 100, 255},
      {"Status Off", hestara::kFnStatusOff, 0, 80, 255, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int i = Index('D', 4);
    for (int row : {0, 2}) store.SetLevel(row, i, c.level);
    for (int row : {1, 3}) store.SetLevel(row, i, c.appliance);
    // Setting the mask replaces what the previous case left, so D4 is the one addressed unit.
    store.SetAddressMask(House('D'), 1U << Unit(4));
    Function('D', c.f, c.amount);
    for (int row : {0, 2}) EXPECT_EQ(store.Level(row, i), c.levelAfter) << "row " << row;
    for (int row : {1, 3}) EXPECT_EQ(store.Level(row, i), c.applianceAfter) << "row " << row;
    const bool houseWide = c.f == hestara::kFnAllUnitsOff || c.f == hestara::kFnAllLightsOn ||
                           c.f == hestara::kFnAllLightsOff;
    if (!houseWide) {
      EXPECT_EQ(store.Level(0, Index('D', 5)), 0);  // not addressed
    }
    // All Lights On also raises D5, so it is put back to 0 for the neighbour check of the next
    // case.
    store.SetLevel(0, Index('D', 5), 0);
  }
}

TEST_F(StatusStoreTest, RelativeLevelsMoveWithTheDelta) {
  // Status reply: A1 (unit code 6) dimmed, known only relatively.
  std::uint8_t reply[14] = {};
  // Bytes 12 and 13 of the reply are read as a mask by unit code; 0x40 is bit 6, which is unit 1.
  reply[12] = 0x40;
  settings.Set("Trackcode", "A");
  store.SetDeviceStatus(reply);
  ASSERT_EQ(Row(0, 'A', 1), 254);
  // A level of 254 means dimmed by an unknown amount. The store then tracks a separate delta that
  // starts at 100 and takes the steps in place of the level.
  EXPECT_EQ(store.DeltaStatus(0), 100);
  store.SetLevel(2, 0, 30);  // row 2 holds another value
  Address('A', 1);

  // 126 * 100 / 210 is 60, so the delta goes from 100 to 160 and the level stays 254. The second
  // Bright would bring it to 220, which is past the range, so the level becomes a known 100.
  Function('A', hestara::kFnBright, 126);  // bValue 60
  EXPECT_EQ(Row(0, 'A', 1), 254);
  EXPECT_EQ(store.DeltaStatus(0), 160);
  Function('A', hestara::kFnBright, 126);
  EXPECT_EQ(Row(0, 'A', 1), 100);

  store.SetDeviceStatus(reply);
  // Downwards the delta goes from 100 to 40 and the level stays relative. The next step would give
  // -20, so the level becomes 1, the lowest that is not off.
  Function('A', hestara::kFnDim, 126);
  EXPECT_EQ(Row(0, 'A', 1), 254);
  EXPECT_EQ(store.DeltaStatus(0), 40);
  Function('A', hestara::kFnDim, 126);
  EXPECT_EQ(Row(0, 'A', 1), 1);

  // Both rows at 254 move the one delta twice.
  store.SetDeviceStatus(reply);
  store.SetLevel(2, 0, 254);
  // There is one delta per device, not per row. With rows 0 and 2 both at 254 it takes the step of
  // 30 twice: 100 + 30 + 30 = 160.
  Function('A', hestara::kFnBright, 63);  // bValue 30, twice: 160
  EXPECT_EQ(store.DeltaStatus(0), 160);
}

TEST_F(StatusStoreTest, StatusReplyOnTheTrackcodeHouse) {
  struct Case {
    const char* trackcode;
    char house;
  };
  // Only the first character of the setting counts. An empty setting or one below A gives house A,
  // and one above P gives house P.
  for (const auto& c : {Case{"", 'A'}, Case{"Q", 'P'}, Case{"C", 'C'}, Case{"@", 'A'}, Case{"Cx", 'C'}}) {
    SCOPED_TRACE(c.trackcode);
    settings.Set("Trackcode", c.trackcode);
    for (int u = 1; u <= 16; ++u) {
      // 77 is a value the reply never writes, so units it does not list are seen to be cleared and
      // not merely left alone.
      store.SetLevel(0, Index(c.house, u), 77);
      store.SetLevel(1, Index(c.house, u), 77);
    }
    std::uint8_t reply[14] = {};
    reply[10] = 0x41;  // on: unit codes 0 and 6 (units 13 and 1)
    reply[12] = 0x01;  // dim: unit code 0
    store.SetDeviceStatus(reply);
    EXPECT_EQ(Row(1, c.house, 13), 255);
    // Unit 13 is both on and dimmed, and dimmed wins in row 0 with 254. Unit 1 is on without the
    // dim bit and gets 255.
    EXPECT_EQ(Row(0, c.house, 13), 254);
    EXPECT_EQ(store.DeltaStatus(Index(c.house, 13)), 100);
    EXPECT_EQ(Row(1, c.house, 1), 255);
    EXPECT_EQ(Row(0, c.house, 1), 255);
    for (int u : {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 14, 15, 16}) {
      EXPECT_EQ(Row(0, c.house, u), 0) << u;
      EXPECT_EQ(Row(1, c.house, u), 0) << u;
    }
  }
  EXPECT_THAT(notices.calls, IsEmpty());
  // A reply whose first byte is 0xFF raises a notice and a log entry; the replies above, which
  // start with 0, raised none.
  std::uint8_t battery[14] = {0xFF};
  store.SetDeviceStatus(battery);
  EXPECT_THAT(notices.calls, ElementsAre(NoticeCall{51, 116, "<none>", 64}));
  EXPECT_EQ(log.Lines().back(), "#4097");
}

TEST_F(StatusStoreTest, ExtendedCodesOfTwoWayDevices) {
  const unsigned a = House('A');
  // Group Set: A1 and A2 in groups 0 and 1.
  for (int unit : {1, 2}) {
    // The top two bits of the data byte select the group and the low six carry the level: 0x40 |
    // 30 is level 30 for group 1.
    Extended('A', unit, 0x00 | 20, 0x32);
    Extended('A', unit, 0x40 | 30, 0x32);
  }
  EXPECT_EQ(store.Group(a, 0), static_cast<std::int32_t>((1U << Unit(1)) | (1U << Unit(2))));
  EXPECT_EQ(store.Output(a, 1, Unit(2)), 30);

  // Here the low bits are a mask of groups, so 0x03 means groups 0 and 1. With 0 in the high four
  // bits just the named unit leaves, and its stored level is cleared with it.
  Extended('A', 2, 0x03, 0x35);  // A2 leaves groups 0 and 1
  EXPECT_EQ(store.Group(a, 0), static_cast<std::int32_t>(1U << Unit(1)));
  EXPECT_EQ(store.Group(a, 1), static_cast<std::int32_t>(1U << Unit(1)));
  EXPECT_EQ(store.Output(a, 1, Unit(2)), 0);
  EXPECT_EQ(store.Output(a, 1, Unit(1)), 30);
  Extended('A', 2, 0x51, 0x35);  // bits 7..4 neither 0 nor F: nothing
  EXPECT_EQ(store.Group(a, 0), static_cast<std::int32_t>(1U << Unit(1)));

  Extended('A', 1, 0x40, 0x36);  // Group Execute of group 1: the raw preset
  // The stored 30 is copied without scaling, unlike Output/Ack below. A2 left the group earlier
  // and so stays at 0.
  EXPECT_EQ(Row(2, 'A', 1), 30);
  EXPECT_EQ(Row(3, 'A', 1), 100);
  EXPECT_EQ(Row(2, 'A', 2), 0);

  // With F in the high four bits the group is emptied for the whole house: A1 drops out although
  // the command names A2. Group 1 is not in the mask and keeps A1.
  Extended('A', 2, 0xF1, 0x35);  // empties group 0
  EXPECT_EQ(store.Group(a, 0), 0);
  EXPECT_EQ(store.Output(a, 0, Unit(1)), 0);
  EXPECT_EQ(store.Group(a, 1), static_cast<std::int32_t>(1U << Unit(1)));

  Extended('A', 3, 0x3F, 0x31);  // Output/Ack
  // The six-bit level is scaled to 100, so 63 gives 100 and 31 gives 50. Row 3 just records
  // whether it was non-zero, as 1 or 0.
  EXPECT_EQ(Row(2, 'A', 3), 100);
  EXPECT_EQ(Row(3, 'A', 3), 1);
  Extended('A', 3, 31, 0x31);
  EXPECT_EQ(Row(2, 'A', 3), 50);
  Extended('A', 3, 0, 0x31);
  EXPECT_EQ(Row(3, 'A', 3), 0);

  Extended('A', 9, 0, 0x33);  // All Units On
  // The command names unit 9, yet A16 changes, because this one acts on all units of the house.
  EXPECT_EQ(Row(2, 'A', 16), 100);
  EXPECT_EQ(Row(3, 'A', 16), 100);
  EXPECT_EQ(Row(0, 'A', 16), 0);  // rows 0 and 1 untouched
  Extended('A', 9, 0, 0x34);  // All Units Off
  EXPECT_EQ(Row(2, 'A', 1), 0);
  EXPECT_EQ(Row(3, 'A', 16), 0);

  const auto lines = log.Lines();
  EXPECT_EQ(lines[0], "#4096");
  EXPECT_EQ(lines[1], "#4099");
  EXPECT_EQ(lines.back(), "#4101");
  // Every extended code is reported.
  EXPECT_EQ(Advises().size(), 13u);
}

TEST_F(StatusStoreTest, ExtendedNoticesAndUnknownCommands) {
  Extended('A', 2, 0x45, 0x38);  // appliance, no current
  // Bit 6 of the data picks the appliance row, which gets 1 for any current level but 0. Without
  // that bit the scaled level goes to row 2, where 5 of 63 becomes 8.
  EXPECT_EQ(Row(3, 'A', 2), 1);
  Extended('C', 7, 0x05, 0x38);  // lamp: bulb
  EXPECT_EQ(Row(2, 'C', 7), 8);
  Extended('C', 7, 0x85, 0x38);  // bit 7: no notice
  EXPECT_THAT(notices.calls, ElementsAre(NoticeCall{51, 164, "A2", 16}, NoticeCall{51, 163, "C7", 16}));

  const auto before = store.Data();
  Extended('A', 2, 0x12, 0x3A);
  Extended('A', 2, 0x12, 0x40);
  Extended('A', 2, 0x12, 0x30);
  EXPECT_EQ(store.Data().bStatus, before.bStatus);
  // Three of the six belong to the commands that left the table unchanged: an unknown command is
  // still advised.
  EXPECT_EQ(Advises().size(), 6u);
  EXPECT_EQ(log.Lines().back(), "#4096");
}

// The store translates and queues nothing itself: it returns the query, and
// its caller puts it through the translator of its own thread.
TEST_F(StatusStoreTest, ExtendedStatusRequestAsksTheDeviceOnlyWhenFlagged) {
  // Bit 0x10 of the data is the flag. It counts with command 0x37 alone, so the same data under
  // 0x31 returns no query.
  EXPECT_EQ(Extended('G', 5, 0x10, 0x37), (DeviceQuery{'G', 5}));
  EXPECT_EQ(log.Lines().back(), "#4104");
  EXPECT_EQ(Extended('G', 5, 0x00, 0x37), std::nullopt);
  EXPECT_EQ(log.Lines().back(), "#4104");
  EXPECT_EQ(Extended('G', 5, 0x10, 0x31), std::nullopt);
  EXPECT_EQ(QueryText(DeviceQuery{'G', 5}), "G5 Extended Code 023b");
  EXPECT_EQ(QueryText(DeviceQuery{'P', 16}), "P16 Extended Code 023b");
}

TEST_F(StatusStoreTest, StatusFileLoadsWhatIsThereAndSavesTheWholeTable) {
  hestara::StatusFileContent content;
  content.bStatus[0][0] = 100;
  content.bStatus[3][255] = 1;
  for (auto& house : content.iGroup) house.fill(0x0101);
  content.iOutput[0][0][0] = 9;
  const auto full = hestara::EncodeStatusFile(content);
  // 1100 bytes hold the 1024 levels and 76 bytes of groups, which is 19 values of four bytes,
  // numbered 0 to 18. Value 18 is house 4, group 2 (4 * 4 + 2), so group 3 of that house is the
  // first one missing.
  files.Put("/w/Device.sts", std::vector<std::uint8_t>(full.begin(), full.begin() + 1100));

  // A short file returns 0 but what it holds is still loaded; 1 is returned for a complete file.
  EXPECT_EQ(store.UpdateStatusFile(), 0);
  EXPECT_EQ(Row(0, 'A', 1), 100);
  EXPECT_EQ(Row(3, 'P', 16), 1);
  EXPECT_EQ(store.Group(0, 0), 0x0101);  // value 0
  EXPECT_EQ(store.Group(4, 2), 0x0101);                              // value 18
  EXPECT_EQ(store.Group(4, 3), 0);                                   // value 19: not in the file
  EXPECT_EQ(store.Output(0, 0, 0), 0);

  store.TransferStatusToFile();
  EXPECT_EQ(files.Replacements(), 1);
  const auto saved = files.Bytes("/w/Device.sts");
  // The saved file is always full size: 1024 bytes of levels, 64 group values and 1024 output
  // values of four bytes each. Values the short file lacked are written as 0.
  ASSERT_EQ(saved.size(), 5376u);
  hestara::StatusFileContent back;
  EXPECT_TRUE(hestara::DecodeStatusFile(saved, back));
  EXPECT_EQ(back.bStatus, content.bStatus);
  EXPECT_EQ(back.iGroup[4][3], 0);

  files.Put("/w/Device.sts", std::vector<std::uint8_t>(full.begin(), full.end()));
  EXPECT_EQ(store.UpdateStatusFile(), 1);
  EXPECT_EQ(store.Output(0, 0, 0), 9);
}

TEST_F(StatusStoreTest, MissingStatusFileLeavesTheInitialState) {
  store.SetLevel(0, 3, 50);
  // Loading resets the table before it reads, so the 50 set above is gone even though there is no
  // file.
  EXPECT_EQ(store.UpdateStatusFile(), 0);
  const auto data = store.Data();
  EXPECT_EQ(data.bStatus, REGDATA{}.bStatus);
  for (auto v : data.bImpulse) EXPECT_EQ(v, 50);
  // A save that cannot be written leaves no file (and says so, below).
  files.Refuse("/w/Device.sts");
  store.TransferStatusToFile();
  EXPECT_FALSE(files.Exists("/w/Device.sts"));
}

// A SIGKILL or a power cut cannot be caught: a changed table is saved at the
// next tick of the periodic save, so they lose at most one period.
TEST_F(StatusStoreTest, ChangedTableIsSavedAtTheNextTickOfThePeriodicSave) {
  EXPECT_EQ(store.UpdateStatusFile(), 0);  // no file yet
  store.StartPeriodicSave();
  EXPECT_TRUE(windows.TimerRunning(kMain, kStatusSaveTimerId));
  store.SaveIfChanged();
  EXPECT_EQ(files.Replacements(), 0) << "an unchanged table needs no save";

  Address('A', 1);
  Function('A', hestara::kFnOn);
  store.SaveIfChanged();
  ASSERT_EQ(files.Replacements(), 1);
  hestara::StatusFileContent saved;
  ASSERT_TRUE(hestara::DecodeStatusFile(files.Bytes("/w/Device.sts"), saved));
  // The save is decoded again, which shows that the On itself reached the file and not just that
  // some file was written.
  EXPECT_EQ(saved.bStatus[0][0], 100);
  EXPECT_EQ(saved.bStatus[1][0], 255);

  // The impulse's end changes nothing that is saved.
  for (int tick = 0; tick < 10; ++tick) store.ResetImpulse();
  // Impulses are not part of the file, so ten ticks leave nothing to save. The Off that follows
  // lowers a level and does.
  store.SaveIfChanged();
  EXPECT_EQ(files.Replacements(), 1);
  Function('A', hestara::kFnOff);
  store.SaveIfChanged();
  EXPECT_EQ(files.Replacements(), 2);
  EXPECT_FALSE(store.LastSaveFailed());
}

TEST_F(StatusStoreTest, FailedSaveNamesTheFileAndTheReasonOnce) {
  files.Refuse("/w/Device.sts");
  EXPECT_FALSE(store.TransferStatusToFile());
  EXPECT_TRUE(store.LastSaveFailed());
  const std::string said = "Cannot save Device.sts to /w/Device.sts: cannot be replaced; the device status is not saved";
  EXPECT_THAT(log.Lines(), ElementsAre(said));
  EXPECT_THAT(notices.texts, ElementsAre(NoticeCall{51, 0, said, hestara::kMbIconHand}));
  // The periodic save trying again says nothing new.
  Address('A', 1);
  Function('A', hestara::kFnOn);
  store.SaveIfChanged();
  EXPECT_FALSE(store.TransferStatusToFile());
  EXPECT_EQ(notices.texts.size(), 1u);
}

TEST_F(StatusStoreTest, SaveWithoutAPathSaysWhy) {
  struct NoPath : MapSettings {
    std::string LocalFilePath(std::string_view) override { return {}; }
  } noPath;
  // The fixture's store is bound to its own settings, so a second store is needed to get an empty
  // path. An empty path fails the save with its own message.
  StatusStore lost{windows, files, noPath, log, notices, strings, kMain};
  EXPECT_FALSE(lost.TransferStatusToFile());
  ASSERT_EQ(notices.texts.size(), 1u);
  EXPECT_THAT(notices.texts[0].data, ::testing::HasSubstr("longer than 255 characters"));
}

TEST_F(StatusStoreTest, EveryTwoWayDeviceIsAskedForItsStatus) {
  EXPECT_THAT(store.AutoAckQueries(), IsEmpty());  // no "2way.dev": nothing

  files.Put("/w/2way.dev", {0x8F, 0x12});
  // Each byte is one device, with the house position in the high four bits and the unit position
  // in the low four, both from 0: 0x8F is I16 and 0x12 is B3. The order of the file is kept.
  EXPECT_THAT(store.AutoAckQueries(), ElementsAre(DeviceQuery{'I', 16}, DeviceQuery{'B', 3}));
}

TEST_F(StatusStoreTest, InputAndMainThreadsShareTheTableUnderItsLock) {
  // The input thread applies received functions while the main thread ticks
  // the impulse timer, reads levels and saves; the last advise is the table.
  std::thread input([&] {
    for (int i = 0; i < 300; ++i) {
      // The units run from 1 to 16 in turn, and the flag is true just when the turn is back at A1.
      store.AddressUnit(House('A'), Unit(1 + i % 16), i % 16 == 0);
      Function('A', i % 2 ? hestara::kFnOff : hestara::kFnOn);
      const std::uint8_t all = Fn('B', hestara::kFnAllLightsOn);
      store.UpdateStatusAllUnits(&all);
    }
  });
  for (int i = 0; i < 300; ++i) {
    store.ResetImpulse();
    // The lock is held over both the read and the write, so the input thread cannot change the
    // table between them.
    store.LockLevels();
    const auto level = store.Level(0, i % 256);
    store.SetLevel(2, i % 256, level);
    store.UnlockLevels();
    if (i % 50 == 0) store.TransferStatusToFile();
  }
  // Joining first means no further change can arrive while the table and the advises are compared.
  input.join();
  const auto advises = Advises();
  ASSERT_FALSE(advises.empty());
  const auto data = store.Data();
  std::vector<std::uint8_t> table;
  for (const auto& row : data.bStatus) table.insert(table.end(), row.begin(), row.end());
  // Asks for one fresh advise of the settled table, which must equal the rows joined in order.
  store.TransferStatus();
  const auto last = Advises();
  ASSERT_EQ(last.size(), 1u);
  EXPECT_EQ(last[0], table);
  // A1 stays addressed throughout: 150 On and 150 Off.
  EXPECT_EQ(data.bOnOff[0][Index('A', 1)], 150);
  EXPECT_EQ(data.bOnOff[1][Index('A', 1)], 150);
}

}  // namespace
}  // namespace gantrel
