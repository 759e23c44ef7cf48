// The older bridge's status table where it differs from gantrel's: the
// functions applied as they are queued, bData and bUpdate, the reply's
// bitmaps by model, the impulse on timer 14, every report to all clients
// (with the RV20T also the macro set), the battery notice.
#include "brevlin/status/brevlin_status.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "brevlin/timer_ids.h"
#include "hestara/protocol/codes.h"
#include "tests/brevlin/brevlin_fixture.h"
#include "tests/fakes/fake_ui.h"
#include "tests/fakes/fake_windows.h"
#include "tests/fakes/fake_files.h"
#include "tests/fakes/memory_fakes.h"

namespace brevlin {
namespace {

using testing::Bytes;
using ::testing::ElementsAre;

class RecordingAdvise final : public IStatusAdvise {
 public:
  void AdviseAll(std::span<const std::uint8_t> record) override { records.emplace_back(record.begin(), record.end()); }
  std::vector<Bytes> records;
};

class RecordingMacros final : public IMacroSetDownload {
 public:
  void DownloadNewMacroSet() override { ++downloads; }
  int downloads = 0;
};

class StatusTest : public ::testing::Test, public hestara::platform::IWindowHandler {
 protected:
  StatusTest() {
    main = windows.OpenWindow("ZorvClass", "Hestara(TM) Communications II", *this);
    status.SetMainWindow(main);
  }
  std::uint32_t OnCopyData(hestara::platform::WindowHandle, std::uint32_t, std::span<const std::uint8_t>) override {
    return 0;
  }
  void OnTimer(std::uint32_t id) override { status.OnTimer(id); }

  // The status index of a house letter and unit number.
  static int Index(char letter, int unit) { return (letter - 'A') * 16 + unit - 1; }
  // The address mask bit of a unit number.
  static std::uint16_t Bit(int unit) {
    for (unsigned c = 0; c < 16; ++c) {
      if (hestara::kUnitOfCode[c] == unit) return static_cast<std::uint16_t>(1U << c);
    }
    return 0;
  }

  std::uint8_t model = hestara::kModelRV22T;
  hestara::fakes::FakeWindowSystem windows;
  hestara::fakes::FakeFiles files;
  hestara::fakes::MapSettings settings{"/work/"};
  hestara::fakes::FakeUi ui;
  hestara::fakes::FakeClock clock;
  hestara::BrevlinStringTable strings;
  bridge_common::ModalSystemNotices notices{ui, clock, strings};
  testing::RecordingScreen screen{strings};
  RecordingAdvise advise;
  RecordingMacros macros;
  testing::RecordingTranslator translator;
  CBrevlinStatus status{StatusServices{windows, files, settings, ui, notices, strings, screen, advise, macros, translator,
                                       [this] { return model; }}};
  hestara::platform::WindowHandle main = 0;
};

TEST(ReplyBitmaps, TheOffsetsByModel) {
  struct Case {
    std::uint8_t model;
    std::size_t on, dim;
  };
  for (const Case c : {Case{hestara::kModelRV22T, 10, 12}, Case{hestara::kModelRP20T, 11, 13},
                       Case{hestara::kModelRV20T, 11, 13}}) {
    const auto bitmaps = ReplyBitmapsOf(c.model);
    EXPECT_EQ(bitmaps.onOffset, c.on) << int(c.model);
    EXPECT_EQ(bitmaps.dimOffset, c.dim) << int(c.model);
  }
}

TEST(ReplyBitmaps, TheAdviseSizeByModel) {
  EXPECT_EQ(AdviseSize(hestara::kModelRV22T), 1806U);
  EXPECT_EQ(AdviseSize(hestara::kModelRP20T), 1806U);
  EXPECT_EQ(AdviseSize(hestara::kModelRV20T), 1024U);
}

// A status reply as the queue hands it on: kept in bData and reported, then
// applied only when a client asked.
TEST_F(StatusTest, AStatusReplyChangesRowsZeroAndOneOnlyWhenAsked) {
  struct Case {
    const char* name;
    std::uint8_t model;
    bool asked;
    Bytes reply;
    // Trackcode C: unit 13 (code 0) and unit 1 (code 6), when applied.
    std::uint8_t unit13Level, unit13Appliance, unit1Level, unit1Appliance;
    std::uint8_t unit10Level;  // code 15: the dim word's top bit
  };
  const std::vector<Case> cases = {
      {"RV22T not asked", hestara::kModelRV22T, false,
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x41, 0x00, 0x01, 0x80}, 7, 7, 7, 7, 7},
      {"RV22T asked", hestara::kModelRV22T, true,
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x41, 0x00, 0x01, 0x80}, 254, 255, 255, 255, 254},
      // The older models' words start a byte later; the RV22T's bytes 10
      // and 12 are nothing to them.
      {"RP20T asked", hestara::kModelRP20T, true,
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0x41, 0x00, 0x01}, 254, 255, 255, 255, 0},
      // Byte 14 is past the reply: it reads 0, so code 15 is never dim.
      {"RV20T asked", hestara::kModelRV20T, true,
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x41, 0x00, 0x01}, 254, 255, 255, 255, 0},
  };
  settings.Set("Trackcode", "C");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    model = c.model;
    for (int row = 0; row < 2; ++row)
      for (int unit = 1; unit <= 16; ++unit) status.SetLevel(row, Index('C', unit), 7);
    advise.records.clear();
    if (c.asked) status.RequestUpdate();

    status.UpdateDeviceStatus(std::span<const std::uint8_t, 14>(c.reply.data(), 14));
    status.SetDeviceStatusIfRequested();

    EXPECT_THAT(status.InterfaceStatus(), ::testing::ElementsAreArray(c.reply));
    EXPECT_FALSE(status.UpdateRequested());
    // Reported at once with bData in it, and again when applied.
    ASSERT_EQ(advise.records.size(), c.asked ? 2U : 1U);
    EXPECT_EQ(advise.records[0].size(), hestara::kRegDataSize);
    EXPECT_EQ(Bytes(advise.records[0].begin() + 1024, advise.records[0].begin() + 1038), c.reply);
    EXPECT_EQ(status.Level(0, Index('C', 13)), c.unit13Level);
    EXPECT_EQ(status.Level(1, Index('C', 13)), c.unit13Appliance);
    EXPECT_EQ(status.Level(0, Index('C', 1)), c.unit1Level);
    EXPECT_EQ(status.Level(1, Index('C', 1)), c.unit1Appliance);
    EXPECT_EQ(status.Level(0, Index('C', 10)), c.unit10Level);
    if (c.asked) {
      EXPECT_EQ(status.DeltaStatus(Index('C', 13)), 100);
    }
    // Rows 2 and 3 never follow the reply.
    EXPECT_EQ(status.Level(2, Index('C', 13)), 0);
    EXPECT_TRUE(screen.Has("Status Update") == c.asked);
    screen.lines.clear();
  }
}

TEST_F(StatusTest, TheBatteryNoticeIsNotShownWithTheRV20T) {
  Bytes reply(14, 0);
  reply[0] = 0xFF;
  clock.SetLocal(hestara::fakes::LocalTm(17, 9, 7, 0, 0));
  for (const auto m : {hestara::kModelRV22T, hestara::kModelRP20T, hestara::kModelRV20T}) {
    model = m;
    const auto before = ui.allNotices().size();
    status.RequestUpdate();
    status.UpdateDeviceStatus(std::span<const std::uint8_t, 14>(reply.data(), 14));
    status.SetDeviceStatusIfRequested();
    EXPECT_EQ(ui.allNotices().size() - before, m == hestara::kModelRV20T ? 0U : 1U) << int(m);
  }
  ASSERT_FALSE(ui.allNotices().empty());
  EXPECT_EQ(ui.allNotices().back().caption, "17:09:07 Hestara(TM): Warning (116)");
  EXPECT_THAT(ui.allNotices().back().text, ::testing::StartsWith("Click on Change in Configuration"));
  EXPECT_EQ(ui.allNotices().back().style, hestara::kMbIconInformation);
  // The second battery notice closed the first: one is open.
  EXPECT_EQ(ui.openNotices().size(), 1U);
}

// Functions as the transmit queue takes them: the header, the function
// byte (and an extended code's three bytes), the level, the house's mask.
TEST_F(StatusTest, QueuedFunctionsChangeTheTableBeforeTheyGoOut) {
  struct Case {
    const char* name;
    Bytes message;
    std::uint8_t level;
    std::uint16_t mask;
    std::uint8_t startLevel;  // A1's rows 0 and 2 before
    std::uint8_t level0, appliance1;
    bool reported;
  };
  const std::vector<Case> cases = {
      {"A1 On", {0x06, 0x62}, 0, Bit(1), 0, 100, 255, true},
      {"A1 On keeps a level", {0x06, 0x62}, 0, Bit(1), 37, 37, 255, true},
      {"A1 Off", {0x06, 0x63}, 0, Bit(1), 37, 0, 0, true},
      {"A1 Dim 70%", {0x76, 0x64}, 147, Bit(1), 100, 30, 0, true},
      {"A1 Bright to full", {0xB6, 0x65}, 210, Bit(1), 20, 100, 0, true},
      {"A All Units Off with A2 addressed", {0x06, 0x60}, 0, Bit(2), 55, 0, 0, true},
      {"A1 not addressed", {0x06, 0x62}, 0, Bit(2), 0, 0, 0, true},
      {"Hail Request", {0x06, 0x68}, 0, Bit(1), 40, 40, 0, false},
      {"Status Request", {0x06, 0x6F}, 0, Bit(1), 40, 40, 0, false},
      {"no function byte", {0x06}, 0, Bit(1), 40, 40, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    status.SetLevel(0, 0, c.startLevel);
    status.SetLevel(2, 0, c.startLevel);
    status.SetLevel(1, 0, 0);
    advise.records.clear();
    status.UpdateStatus(c.message, c.level, c.mask);
    EXPECT_EQ(status.Level(0, 0), c.level0);
    EXPECT_EQ(status.Level(2, 0), c.level0);
    EXPECT_EQ(status.Level(1, 0), c.appliance1);
    EXPECT_EQ(advise.records.size(), c.reported ? 1U : 0U);
  }
  EXPECT_EQ(macros.downloads, 0);  // not with the RV22T
}

TEST_F(StatusTest, TheImpulseRunsOnTimerFourteen) {
  status.UpdateStatus(Bytes{0x06, 0x62}, 0, Bit(1));
  EXPECT_EQ(windows.TimerPeriod(main, kImpulseTimer), 1000U);
  EXPECT_EQ(status.rdStatus().bImpulse[0], hestara::kImpulseOn);
  advise.records.clear();
  for (int tick = 1; tick < 10; ++tick) ASSERT_TRUE(windows.FireTimer(main, kImpulseTimer));
  EXPECT_EQ(status.rdStatus().bImpulse[0], hestara::kImpulseOn);
  EXPECT_TRUE(advise.records.empty());
  ASSERT_TRUE(windows.FireTimer(main, kImpulseTimer));
  EXPECT_EQ(status.rdStatus().bImpulse[0], hestara::kImpulseQuiet);
  EXPECT_EQ(advise.records.size(), 1U);  // the indication's end is reported
  EXPECT_FALSE(windows.TimerPeriod(main, kImpulseTimer).has_value());
  EXPECT_EQ(status.ImpulseTimer(), 0U);
}

TEST_F(StatusTest, WithTheRV20TEveryReportDownloadsTheMacroSet) {
  model = hestara::kModelRV20T;
  status.UpdateStatus(Bytes{0x06, 0x62}, 0, Bit(1));
  const Bytes reply(14, 0);
  status.UpdateDeviceStatus(std::span<const std::uint8_t, 14>(reply.data(), 14));
  EXPECT_EQ(advise.records.size(), 2U);
  EXPECT_EQ(macros.downloads, 2);
}

TEST_F(StatusTest, ExtendedCodeRepliesWithTheirLinesNoticesAndQueries) {
  // A1 is house code 6, unit code 6.
  status.UpdateStatus(Bytes{0x07, 0x67, 0x06, 0x45, 0x38}, 0, 0);  // appliance draws no current
  EXPECT_EQ(status.Level(3, 0), 1);
  ASSERT_EQ(ui.allNotices().size(), 1U);
  EXPECT_EQ(ui.allNotices()[0].text,
            "Your appliance (A1) is not drawing any current. Please verify its operation.");
  EXPECT_TRUE(screen.Has("Extended Function Processing..."));

  status.UpdateStatus(Bytes{0x07, 0x67, 0x06, 0x10, 0x37}, 0, 0);  // asks for its status
  EXPECT_TRUE(translator.texts.empty());  // once the message in hand is queued
  windows.Pump();
  EXPECT_THAT(translator.texts, ElementsAre("A1 Extended Code 023b"));
  EXPECT_EQ(advise.records.size(), 2U);

  status.UpdateStatus(Bytes{0x07, 0x67, 0x06}, 0, 0);  // cut short: nothing
  EXPECT_EQ(advise.records.size(), 2U);
}

TEST_F(StatusTest, TheStatusFileIsLoadedAndSavedWhole) {
  Bytes file(1100, 0);
  file[0] = 42;   // A1's level
  file[1099] = 9;
  files.Put("/work/Device.sts", file);
  EXPECT_EQ(status.UpdateStatusFile(), 0);  // incomplete
  EXPECT_EQ(status.Level(0, 0), 42);
  EXPECT_TRUE(screen.Has("Device.sts is incomplete (1100 of 5376 bytes); the rest of the table starts empty"));

  EXPECT_TRUE(status.TransferStatusToFile());
  EXPECT_EQ(files.Bytes("/work/Device.sts").size(), 5376U);
  EXPECT_EQ(files.Replacements(), 1);
  // Unchanged since: the periodic save writes nothing.
  status.StartPeriodicSave();
  ASSERT_TRUE(windows.FireTimer(main, kStatusSaveTimer));
  EXPECT_EQ(files.Replacements(), 1);
  status.SetLevel(0, 1, 5);
  ASSERT_TRUE(windows.FireTimer(main, kStatusSaveTimer));
  EXPECT_EQ(files.Replacements(), 2);

  // A save that fails is said once.
  files.Refuse("/work/Device.sts");
  EXPECT_FALSE(status.TransferStatusToFile());
  EXPECT_FALSE(status.TransferStatusToFile());
  EXPECT_EQ(ui.allNotices().size(), 1U);
  EXPECT_THAT(status.LastSaveFailure(), ::testing::StartsWith("Cannot save Device.sts to /work/Device.sts"));
}

}  // namespace
}  // namespace brevlin
