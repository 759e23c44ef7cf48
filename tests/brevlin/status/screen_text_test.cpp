// The older bridge's screen text and "Comms.log": the lines that fit the
// window, painted from the top one line height apart; nothing at all while
// the window is hidden; the file appended line by line with CR LF, capped
// and rotated like gantrel's log.
#include "brevlin/status/screen_text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hestara/strings/string_table.h"
#include "tests/fakes/fake_text_windows.h"
#include "tests/fakes/fake_ui.h"
#include "tests/fakes/fake_files.h"
#include "tests/fakes/memory_fakes.h"

namespace brevlin {
namespace {

using hestara::platform::PaintedLine;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

const std::string kLog = "/work/Comms.log";
const StringId kNoString{9999};  // an id without a string

class ScreenTextTest : public ::testing::Test {
 protected:
  CScreenText& Make(bool shown = true) {
    screen_ = std::make_unique<CScreenText>(ScreenTextServices{files, settings, text, notices, strings}, shown);
    screen_->SetMainWindow(kMain);
    screen_->GetScreenSize();
    return *screen_;
  }

  static constexpr hestara::platform::WindowHandle kMain = 0x1001;
  hestara::fakes::FakeFiles files;
  hestara::fakes::MapSettings settings{"/work/"};
  hestara::fakes::FakeTextWindows text;
  hestara::fakes::FakeUi ui;
  hestara::fakes::FakeClock clock;
  hestara::BrevlinStringTable strings;
  bridge_common::ModalSystemNotices notices{ui, clock, strings};
  std::unique_ptr<CScreenText> screen_;
};

TEST_F(ScreenTextTest, RoomForThreeLinesKeepsTheLastThreePaintedOneLineHeightApart) {
  text.size = {3 * 16 + 15, 16};  // the rest of a line does not count
  auto& screen = Make();
  EXPECT_EQ(screen.cMaxLines(), 3);
  EXPECT_EQ(screen.cyChar(), kUnmeasured);  // measured at the first paint
  for (const char* line : {"one", "two", "three", "four", "five"}) screen.HandleOutputText(line);

  EXPECT_THAT(screen.Lines(), ElementsAre("three", "four", "five"));
  EXPECT_EQ(screen.cyChar(), 16);
  EXPECT_THAT(text.LastPaint(kMain),
              ElementsAre(PaintedLine{5, 0, "three"}, PaintedLine{5, 16, "four"}, PaintedLine{5, 32, "five"}));
  // Each line painted before HandleOutput returned, on the grey background.
  EXPECT_EQ(text.repaints, 5);
  EXPECT_EQ(text.backgrounds.back(), (hestara::fakes::FakeTextWindows::Rgb{192, 192, 192}));
  // The file has every line.
  EXPECT_EQ(files.Text(kLog), "one\r\ntwo\r\nthree\r\nfour\r\nfive\r\n");
}

TEST_F(ScreenTextTest, TheHeadlessSizeGivesTwentyFiveLines) {
  // The size of platform/posix/headless_text_window.h.
  text.size = {400, 16};
  EXPECT_EQ(Make().cMaxLines(), 25);
}

TEST_F(ScreenTextTest, WhileHiddenNothingReachesTheFileOrTheScreen) {
  auto& screen = Make(/*shown=*/false);
  const std::uint8_t bytes[] = {0x5A, 0x02};
  screen.HandleOutput(ids::kQueue);
  screen.HandleOutputText("a text");
  screen.DisplayBinData(ids::kRx, bytes);
  EXPECT_EQ(screen.DisplayBinDataText("Rx: ", bytes), 1);
  EXPECT_FALSE(files.Exists(kLog));
  EXPECT_THAT(screen.Lines(), IsEmpty());
  EXPECT_EQ(text.repaints, 0);

  // Shown again ("SHOW"): lines flow again; hidden again: they stop.
  screen.SetShow(true);
  screen.HandleOutputText("shown");
  screen.SetShow(false);
  screen.HandleOutputText("hidden");
  EXPECT_EQ(files.Text(kLog), "shown\r\n");
  EXPECT_THAT(screen.Lines(), ElementsAre("shown"));
}

TEST_F(ScreenTextTest, LinesOfIdsTextsAndBytes) {
  auto& screen = Make();
  const std::uint8_t handle[] = {0xA4, 0x02, 0x03, 0x00};
  struct Case {
    std::function<void()> write;
    std::vector<std::string> expected;  // the new lines; none when nothing is written
  };
  const std::vector<Case> cases = {
      {[&] { screen.HandleOutput(ids::kQueue); }, {"Queue: "}},
      {[&] { screen.HandleOutput(kNoString); }, {}},
      {[&] { screen.HandleOutput(StringId{0}); }, {}},
      {[&] { screen.HandleOutputText("100% %d"); }, {"100% %d"}},  // no formatting
      {[&] { screen.DisplayBinData(ids::kRegister, handle); }, {"Register: a4 02 03 00 "}},
      {[&] { screen.DisplayBinData(kNoString, handle); }, {"a4 02 03 00 "}},  // no header without a string
      {[&] { screen.DisplayBinDataText("Bytes: ", {}); }, {"Bytes: "}},
  };
  std::size_t before = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    cases[i].write();
    const auto lines = screen.Lines();
    ASSERT_EQ(lines.size(), before + cases[i].expected.size()) << "case " << i;
    for (std::size_t k = 0; k < cases[i].expected.size(); ++k) EXPECT_EQ(lines[before + k], cases[i].expected[k]);
    before = lines.size();
  }
  EXPECT_EQ(files.Text(kLog), "Queue: \r\n100% %d\r\nRegister: a4 02 03 00 \r\na4 02 03 00 \r\nBytes: \r\n");
}

TEST_F(ScreenTextTest, AfterARestartTheLogHoldsOnlyTheNewRun) {
  files.PutText("/work/comms.log", "the last run\r\n");
  auto& screen = Make();
  screen.DeleteOldLog();
  EXPECT_FALSE(files.Exists("/work/comms.log"));
  screen.HandleOutputText("new run");
  EXPECT_EQ(files.Text(kLog), "new run\r\n");
}

TEST_F(ScreenTextTest, TheLogAppendsToWhatIsThereAndIsReopenedForEachLine) {
  auto& screen = Make();
  screen.HandleOutputText("first");
  // Another program may read or move the file between lines.
  files.PutText(kLog, "moved away\r\n");
  screen.HandleOutputText("second");
  EXPECT_EQ(files.Text(kLog), "moved away\r\nsecond\r\n");
}

TEST_F(ScreenTextTest, PastTheCapTheLogBecomesTheOldGenerationWholeLinesOnly) {
  settings.Set("CommsLogLimitKB", "64");  // the floor
  auto& screen = Make();
  const std::string line(99, 'x');  // 101 bytes with CR LF
  const int fit = 65536 / 101;     // 648 lines fit, 88 bytes are left
  for (int i = 0; i < fit; ++i) screen.HandleOutputText(line);
  screen.HandleOutputText("short");  // 7 bytes still fit
  EXPECT_FALSE(files.Exists(kLog + ".1"));
  screen.HandleOutputText(line);  // this one does not
  EXPECT_EQ(files.Bytes(kLog + ".1").size(), static_cast<std::size_t>(fit) * 101 + 7);
  EXPECT_EQ(files.Bytes(kLog).size(), 101U);
  // The old generation is replaced at the next rotation.
  for (int i = 0; i < fit; ++i) screen.HandleOutputText(line);
  EXPECT_EQ(files.Bytes(kLog + ".1").size(), static_cast<std::size_t>(fit) * 101);
  EXPECT_EQ(files.Bytes(kLog).size(), 101U);
}

TEST_F(ScreenTextTest, ALogThatCannotBeOpenedStillReachesTheScreenAndIsSaidOnce) {
  files.Refuse(kLog);
  auto& screen = Make();
  screen.HandleOutputText("one");
  screen.HandleOutputText("two");
  EXPECT_THAT(screen.Lines(), ElementsAre("one", "two"));
  EXPECT_EQ(ui.allNotices().size(), 1U);
}

TEST_F(ScreenTextTest, ClearScreenTextEmptiesTheList) {
  auto& screen = Make();
  screen.HandleOutputText("one");
  screen.ClearScreenText();
  EXPECT_THAT(screen.Lines(), IsEmpty());
  screen.HandleOutputText("two");
  EXPECT_THAT(screen.Lines(), ElementsAre("two"));
}

}  // namespace
}  // namespace brevlin
