/*
 * Exercises the communications log through an in-memory file, recorded window messages and a fake
 * user interface. Lines reach the file by two paths. FormatOutput, HandleOutput and DisplayBinData
 * put a line in a queue and post a message to the main window, and the line is in the file and the
 * window's list only once FlushOutput has run for that message. WriteOutputLine and DisplayCommand
 * write at once and post nothing. The fixture's Pump plays the main window, so a test must call it
 * before it looks for queued lines. The later tests cover trimming the list, rotating the file, a
 * full disk and a page that mirrors the debug window.
 */
#include "gantrel/logs/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "gantrel/string_ids.h"
#include "hestara/protocol/command.h"
#include "tests/fakes/fake_comms_log.h"
#include "tests/fakes/fake_notices.h"
#include "tests/fakes/fake_ui.h"
#include "tests/fakes/memory_fakes.h"

namespace gantrel {
namespace {

using hestara::fakes::FakeFiles;
using RecordingUi = hestara::fakes::FakeUi;
using hestara::fakes::RecordingWindows;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr const char* kPath = "/work/comms.log";
constexpr hestara::platform::WindowHandle kMain = 7;

// Splits at each CR LF and drops the terminators: "a\r\nb\r\n" gives "a" and "b", and an empty
// file gives no lines. After the loop, start stands just past the last CR LF, so a line cut short
// or left without its ending fails the check against the text's size.
std::vector<std::string> FileLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t at; (at = text.find("\r\n", start)) != std::string::npos; start = at + 2)
    lines.push_back(text.substr(start, at - start));
  EXPECT_EQ(start, text.size()) << "text after the last CR LF";
  return lines;
}

class LogTest : public ::testing::Test {
 protected:
  // The main window's handling of the queued-line messages.
  int Pump(Log& log) {
    // Each message taken gets one FlushOutput, so the count returned is the number of messages
    // posted since the last call. Tests compare it with the number of lines they queued.
    int handled = 0;
    for (const auto& m : windows.TakeAppMessages()) {
      EXPECT_EQ(m.to, kMain);
      EXPECT_EQ(m.code, 0x8015u);
      log.FlushOutput();
      ++handled;
    }
    return handled;
  }
  std::vector<std::string> List(Log& log) { return {log.Dialog().Lines().begin(), log.Dialog().Lines().end()}; }

  FakeFiles files;
  RecordingWindows windows;
  // Passed to Log twice: first for message boxes and notices, then as the page that draws the
  // debug window. Only the page test hands over a different object for the second.
  RecordingUi ui;
  hestara::GantrelStringTable strings;
};

TEST_F(LogTest, StartsWithAFreshFileHeldExclusively) {
  // Old text is put there first so that the empty file seen below proves that constructing the log
  // truncates it.
  files.PutText(kPath, "left by the previous run\r\n");
  {
    Log log(files, windows, ui, ui, strings, kPath, kMain);
    EXPECT_TRUE(log.HasFile());
    EXPECT_EQ(files.Text(kPath), "");
    EXPECT_EQ(files.Open(kPath, hestara::platform::FileMode::kRead, true), nullptr);
    EXPECT_THAT(ui.boxes(), IsEmpty());
  }
  // Closed with the log.
  EXPECT_NE(files.Open(kPath, hestara::platform::FileMode::kRead, true), nullptr);
}

TEST_F(LogTest, WithoutAFileItSaysSoAndWritesNothing) {
  // Must come before the log is made, because the file is opened in the constructor.
  files.Refuse(kPath);
  Log log(files, windows, ui, ui, strings, kPath, kMain);
  EXPECT_FALSE(log.HasFile());
  // The box names the file and the reason.
  const auto boxes = ui.boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, "ERROR");
  EXPECT_THAT(boxes[0].text, ::testing::StartsWith("Cannot open the log file \"" + std::string(kPath) + "\": "));
  // All four ways of writing are tried. None may queue a line, post a message or add to the list,
  // yet DisplayBinData still returns 1, here even with no bytes at all.
  log.FormatOutput("x %d", 1);
  log.HandleOutput("text");
  EXPECT_EQ(log.DisplayBinData(gantrel::ids::kBytes, nullptr, 0), 1);
  log.WriteOutputLine("line", true);
  EXPECT_THAT(windows.TakeAppMessages(), IsEmpty());
  EXPECT_EQ(log.QueuedLines(), 0u);
  EXPECT_THAT(List(log), IsEmpty());
  // The window still opens and closes.
  EXPECT_EQ(log.ToggleDebugWindow(), 1);
  EXPECT_EQ(log.ToggleDebugWindow(), 0);
}

TEST_F(LogTest, LineQueuedOnAnotherThreadIsWrittenWhenTheMainThreadHandlesItsMessage) {
  Log log(files, windows, ui, ui, strings, kPath, kMain);
  std::thread output([&] { log.FormatOutput("Output Thread: Size of Queue = %d", 3); });
  // Joined before the file is read, so the line is certainly queued by then and the empty file
  // can't be a matter of timing.
  output.join();
  EXPECT_EQ(files.Text(kPath), "");  // the output thread never writes the file
  EXPECT_EQ(Pump(log), 1);
  EXPECT_EQ(files.Text(kPath), "Output Thread: Size of Queue = 3\r\n");
  EXPECT_THAT(List(log), ElementsAre("Output Thread: Size of Queue = 3"));
  EXPECT_EQ(log.Dialog().CurSel(), 0);
}

TEST_F(LogTest, LinesFromOtherThreadsKeepTheirOrderWhileTheMainThreadFlushes) {
  Log log(files, windows, ui, ui, strings, kPath, kMain);
  constexpr int kLines = 300;
  std::thread writer([&] {
    for (int i = 0; i < kLines; ++i) log.FormatOutput("line %d", i);
  });
  int written = 0;
  while (written < kLines) written += Pump(log);  // the main loop meanwhile
  writer.join();
  // Nothing may be left over: 300 lines posted exactly 300 messages.
  EXPECT_EQ(Pump(log), 0);
  const auto lines = FileLines(files.Text(kPath));
  // Stops the test on a wrong count, since the loop below indexes lines up to kLines - 1.
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kLines));
  for (int i = 0; i < kLines; ++i) EXPECT_EQ(lines[i], "line " + std::to_string(i));
}

TEST_F(LogTest, QueuedTextsAreWrittenAsGiven) {
  Log log(files, windows, ui, ui, strings, kPath, kMain);
  const std::uint8_t handle[] = {0xA4, 0x02, 0x03, 0x00};
  const std::uint8_t poll[] = {0x5A, 0x02};
  // The "%d" must come out as it is: HandleOutput takes finished text, and only FormatOutput
  // interprets a format.
  log.HandleOutput("rate 100%d done");
  log.HandleOutput(gantrel::ids::kMonitorOpen);
  log.HandleOutput(StringId(0));     // nothing
  log.HandleOutput(StringId(4999));  // no such string: nothing
  EXPECT_EQ(log.DisplayBinData(gantrel::ids::kRegister, handle, 4), 1);
  EXPECT_EQ(log.DisplayBinData(gantrel::ids::kBytes, poll, 2), 1);
  EXPECT_EQ(log.DisplayBinData(StringId(4999), poll, 1), 1);  // no header, the bytes alone
  // Queued lines are cut to 255 characters on both paths, formatted here and plain below.
  log.FormatOutput("%s", std::string(300, 'f').c_str());
  const std::string longText(300, 'h');
  log.HandleOutput(std::string_view(longText));
  // Nine calls, of which the two with an id that has no string queue nothing, not even an empty
  // line.
  EXPECT_EQ(Pump(log), 7);
  EXPECT_THAT(FileLines(files.Text(kPath)),
              ElementsAre("rate 100%d done", "Monitor open", "Register: a4 02 03 00 ", "Bytes: 5a 02 ", "5a ",
                          std::string(255, 'f'), std::string(255, 'h')));
}

TEST_F(LogTest, WriteOutputLineAndDisplayCommandWriteAtOnce) {
  Log log(files, windows, ui, ui, strings, kPath, kMain);
  // The second argument asks for a separator, a line holding one space, after the text. An empty
  // text writes neither itself nor the separator.
  log.WriteOutputLine("New command issued:", false);
  log.WriteOutputLine("A1 On", true);
  log.WriteOutputLine("", true);  // nothing
  hestara::CCommand block;
  const std::uint8_t bytes[] = {0xFB, 0x00, 0x00};
  // The memory block's listing has a "Macro Command..." line before its bytes; the single-byte
  // command's goes straight to them.
  ASSERT_TRUE(block.SetData(bytes, 3, hestara::kCmdMemoryBlock));
  log.DisplayCommand(block);
  hestara::CCommand status;
  const std::uint8_t request = 0x8B;
  ASSERT_TRUE(status.SetData(&request, 1, hestara::kCmdSingleByte));
  log.DisplayCommand(status);
  // A line written at once is cut at 253 characters, not at the 255 of a queued one.
  log.WriteOutputLine(std::string(300, 'w'), false);

  EXPECT_THAT(windows.TakeAppMessages(), IsEmpty());
  const std::vector<std::string> expected = {"New command issued:", "A1 On", " ", "Command queued: ",
                                             "Macro Command...", "FB0000", " ", "Command queued: ", "8B", " ",
                                             std::string(253, 'w')};
  EXPECT_EQ(FileLines(files.Text(kPath)), expected);
  const auto list = List(log);
  // One line, then two for "A1 On" and its separator, four for the block, three for the status
  // request and one for the long text: 11.
  ASSERT_EQ(list.size(), 11u);
  EXPECT_EQ(list[2], " ");
  EXPECT_EQ(log.LineCount(), 11);
}

TEST_F(LogTest, ListKeepsAbout4000LinesAndCanBeCleared) {
  Log log(files, windows, ui, ui, strings, kPath, kMain);
  // The list may stand at 4001 lines, because trimming happens before a line is added and only
  // when more than 4000 are there.
  for (int i = 0; i < 4001; ++i) log.WriteOutputLine("l" + std::to_string(i), false);
  EXPECT_EQ(log.LineCount(), 4001);
  ASSERT_EQ(List(log).size(), 4001u);
  // 4001 - 2 + 1 = 4000 lines, so l0 and l1 are gone and l2 is first.
  log.WriteOutputLine("next", false);  // first removes the two oldest
  auto list = List(log);
  ASSERT_EQ(list.size(), 4000u);
  EXPECT_EQ(list.front(), "l2");
  EXPECT_EQ(list.back(), "next");
  EXPECT_EQ(log.LineCount(), 4000);
  EXPECT_EQ(log.Dialog().CurSel(), 3999);

  // Clearing must reset the line count along with the list, as the count decides when lines are
  // trimmed.
  log.Dialog().OnCommand(kIdClearLogWindow);
  EXPECT_EQ(log.LineCount(), 0);
  for (int i = 0; i < 10; ++i) log.FormatOutput("after %d", i);
  Pump(log);
  list = List(log);
  ASSERT_EQ(list.size(), 10u);
  EXPECT_EQ(list.front(), "after 0");
  EXPECT_EQ(list.back(), "after 9");
  // The file is not touched by clearing the window.
  EXPECT_EQ(FileLines(files.Text(kPath)).size(), 4002u + 10u);
}

TEST_F(LogTest, DebugWindowShowsHidesAndKeepsTheFocusWhereItWas) {
  Log log(files, windows, ui, ui, strings, kPath, kMain);
  auto& dlg = log.Dialog();
  EXPECT_FALSE(dlg.Visible());
  // The toggle returns the new state, 1 for shown and 0 for hidden. Unlike ShowDebugWindow, it
  // doesn't activate the window.
  EXPECT_EQ(log.ToggleDebugWindow(), 1);
  EXPECT_TRUE(dlg.Visible());
  EXPECT_FALSE(dlg.Active());  // came up without taking the focus
  EXPECT_EQ(log.ToggleDebugWindow(), 0);
  EXPECT_FALSE(dlg.Visible());

  log.ShowDebugWindow();
  EXPECT_TRUE(dlg.Visible());
  EXPECT_TRUE(dlg.Active());
  EXPECT_EQ(dlg.iShown, 1);
  // Both buttons hide the window and reset iShown; neither ends the dialog, which is shown again
  // on the next pass.
  for (int id : {kIdOk, kIdCancel}) {
    log.ShowDebugWindow();
    dlg.OnCommand(id);
    EXPECT_FALSE(dlg.Visible());
    EXPECT_EQ(dlg.iShown, 0);
  }
  log.HideDebugWindow();
  EXPECT_EQ(dlg.iShown, 0);

  // Lines reach the list while it is hidden; a shown state survives re-creation.
  log.WriteOutputLine("hidden", false);
  EXPECT_EQ(dlg.Lines().size(), 1u);
  // Set by hand while the window is hidden, so that only OnInitDialog reading iShown can make it
  // visible.
  dlg.iShown = 1;
  dlg.OnInitDialog();
  EXPECT_TRUE(dlg.Visible());
}

TEST_F(LogTest, QueuedLinesAreDroppedWithTheLog) {
  {
    Log log(files, windows, ui, ui, strings, kPath, kMain);
    // Never pumped: destroying the log discards the queue instead of flushing it.
    log.FormatOutput("never written");
    EXPECT_EQ(log.QueuedLines(), 1u);
  }
  EXPECT_EQ(files.Text(kPath), "");
}

// "comms.log" cannot fill the disk: past its limit it becomes "comms.log.1"
// (one previous generation) and a new file starts; lines stay whole.
TEST_F(LogTest, RotatesAtItsLimitKeepingOnePreviousGeneration) {
  const std::string previous = std::string(kPath) + ".1";
  // Lines of 10 bytes with CR LF: 5 fit in 50 bytes, the sixth starts a new file.
  Log log(files, windows, ui, ui, strings, kPath, kMain, 50);
  std::vector<std::string> written;
  for (int i = 0; i < 17; ++i) {
    char line[16];
    std::snprintf(line, sizeof line, "line %03d", i);
    written.emplace_back(line);
    // Alternates direct and queued lines so that the limit is checked on both paths. The queued
    // one is pumped straight away, which keeps the file in the order of i.
    if (i % 2 == 0) {
      log.WriteOutputLine(line, false);
    } else {
      log.HandleOutput(std::string_view(line));
      Pump(log);
    }
    // Exactly 50 bytes is allowed. The file is rotated before the line that would pass the limit,
    // so it is never over it, even briefly between lines.
    EXPECT_LE(files.Bytes(kPath).size(), 50u) << i;
  }
  // Three rotations: lines 0-4 went to .1 and were replaced by lines 5-9,
  // then by 10-14; 15 and 16 are in the current file.
  EXPECT_THAT(FileLines(files.Text(previous)),
              ElementsAre("line 010", "line 011", "line 012", "line 013", "line 014"));
  EXPECT_THAT(FileLines(files.Text(kPath)), ElementsAre("line 015", "line 016"));
  // The new file is held exclusively like the first one.
  EXPECT_EQ(files.Open(kPath, hestara::platform::FileMode::kRead, true), nullptr);
  EXPECT_EQ(List(log).size(), written.size());  // the window is not rotated
}

TEST_F(LogTest, WithoutALimitTheFileKeepsGrowing) {
  Log log(files, windows, ui, ui, strings, kPath, kMain, 0);
  // 100 lines of 10 characters plus CR LF make 1200 bytes; a limit of 0 turns rotation off.
  for (int i = 0; i < 100; ++i) log.WriteOutputLine("0123456789", false);
  EXPECT_EQ(files.Bytes(kPath).size(), 1200u);
  EXPECT_FALSE(files.Exists(std::string(kPath) + ".1"));
}

TEST_F(LogTest, LimitSettingInKilobytes) {
  struct Case {
    const char* text;
    std::uint64_t bytes;
  };
  // Empty, non-numeric and negative texts fall back to 10240 KB. 0 stays 0, meaning no limit,
  // while 1 is raised to the minimum of 64 KB and a huge number is capped at 2^30 KB.
  const Case cases[] = {
      {"10240", 10240ULL * 1024}, {"", 10240ULL * 1024},  {"many", 10240ULL * 1024}, {"-5", 10240ULL * 1024},
      {"0", 0},                   {"1", 64ULL * 1024},     {"2048", 2048ULL * 1024},  {"99999999999999", (1ULL << 30) * 1024},
  };
  for (const auto& c : cases) EXPECT_EQ(CommsLogLimitBytes(c.text), c.bytes) << c.text;
}

TEST_F(LogTest, AFullDiskIsSaidOnceAsANotice) {
  Log log(files, windows, ui, ui, strings, kPath, kMain);
  log.WriteOutputLine("before", false);
  files.FillDisk(kPath, true);
  // Two failed writes in a row give one notice. The lost lines aren't kept for later: once there
  // is room, only "after" follows "before".
  log.WriteOutputLine("lost 1", false);
  log.WriteOutputLine("lost 2", false);
  const auto notices = ui.allNotices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].text,
            "Cannot write the communications log " + std::string(kPath) + " (is the disk full?); its lines are lost");
  files.FillDisk(kPath, false);
  log.WriteOutputLine("after", false);
  EXPECT_THAT(FileLines(files.Text(kPath)), ElementsAre("before", "after"));
}


// A page drawing the debug window sees the list and the shown state as the
// window holds them, and its buttons reach the window while the log lives.
class PageUi : public hestara::platform::IDebugWindow {
 public:
  // Keeps every call, not just the latest state, so a test can check the whole sequence of showing
  // and hiding.
  void SetDebugWindowShown(bool shown) override { this->shown.push_back(shown); }
  bool DebugWindowShown() const override { return !shown.empty() && shown.back(); }
  void DebugWindowLineAdded(std::string_view text) override { lines.emplace_back(text); }
  // Needs a line to be there, since pop_front on an empty deque is undefined. The log must report
  // a removal only for a line it has reported as added.
  void DebugWindowFirstLineRemoved() override { lines.pop_front(); }
  void DebugWindowCleared() override { lines.clear(); }
  void SetDebugWindowButtons(std::function<void(int)> onButton) override { buttons = std::move(onButton); }

  std::deque<std::string> lines;
  std::vector<bool> shown;
  std::function<void(int)> buttons;
};

TEST_F(LogTest, APageSeesTheDebugWindowAsItIsAndItsButtonsReachIt) {
  // Declared outside the block so that it outlives the log and can be inspected after the log's
  // destructor has run.
  PageUi page;
  {
    Log log(files, windows, ui, page, strings, kPath, kMain);
    ASSERT_TRUE(page.buttons);
    for (int i = 0; i < 4001; ++i) log.WriteOutputLine("l" + std::to_string(i), false);
    // 4001 - 2 + 2 leaves 4001 lines again, so the queued line below trims another two, l2 and l3.
    log.WriteOutputLine("command text", true);  // the two oldest go, a separator follows
    log.FormatOutput("queued %d", 3);
    Pump(log);
    EXPECT_EQ(page.lines, log.Dialog().Lines());
    EXPECT_EQ(page.lines.front(), "l4");  // two removed before "command text", two before "queued 3"
    EXPECT_EQ(page.lines.back(), "queued 3");

    log.ToggleDebugWindow();
    log.ToggleDebugWindow();
    log.ShowDebugWindow();
    page.buttons(kIdOk);
    // The two toggles give true and false, ShowDebugWindow gives true, and the page's OK button
    // gives the last false.
    EXPECT_THAT(page.shown, ElementsAre(true, false, true, false));
    EXPECT_EQ(log.Dialog().iShown, 0);

    page.buttons(kIdClearLogWindow);
    EXPECT_THAT(page.lines, IsEmpty());
    EXPECT_THAT(List(log), IsEmpty());
    EXPECT_EQ(log.LineCount(), 0);
  }
  // The destructor replaces the callback with an empty one; otherwise the page could call into a
  // destroyed log.
  EXPECT_FALSE(page.buttons);  // the log took them back
}

}  // namespace
}  // namespace gantrel
