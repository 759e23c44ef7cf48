/*
 * Checks how a delayed command reaches the scheduler, using fakes for the windows, programs and
 * log. If the scheduler's window is open, the tag and command go to it as one copy-data text; if
 * not, the program is started with tag and command as separate arguments. The fixture owns the
 * fakes and lends them to each object that Make builds, so a test sets the scene first, calls
 * RelativeDelayFile, then reads what the fakes recorded. On the engine path nothing is recorded
 * until the window fake is pumped.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "gantrel/language/relative_delay_file.h"
#include "hestara/protocol/debug_check.h"
#include "tests/gantrel/macros/test_doubles.h"

namespace gantrel {
namespace {

using ::testing::ElementsAre;
using namespace gantrel::testing;

constexpr hestara::platform::WindowHandle kMainWindow = 7;
// Differs from kMainWindow so that swapped sender and receiver handles would fail the test.
constexpr hestara::platform::WindowHandle kScheduler = 42;

class RelativeDelayTest : public ::testing::Test {
 protected:
  RelativeDelayTest() {
    // The trace hook outlives a single test, and the lambda captures this, so the destructor has
    // to put the previous hook back before the fixture is gone.
    previousDebug = hestara::SetDebugTrace([this](std::string_view text) { debug.emplace_back(text); });
  }
  ~RelativeDelayTest() override { hestara::SetDebugTrace(previousDebug); }

  std::unique_ptr<CRelativeDelay> Make(QueuePath path = QueuePath::kMainThread) {
    // The lambda reads the directory member when it is called, not when the object is made, so a
    // test can change or reset the setting at either point.
    return std::make_unique<CRelativeDelay>(windows, programs, log, GantrelStrings(), [this] { return directory; },
                                            path, kMainWindow);
  }
  void OpenScheduler() { windows.AddPeer("ZorvClass", "Hestara(TM) Scheduler", kScheduler); }
  std::string CopiedText(std::size_t i = 0) const {
    const auto data = windows.CopyData().at(i).data;
    EXPECT_FALSE(data.empty());
    EXPECT_EQ(data.back(), 0) << "cbData counts the terminating zero";
    // Drops the terminating zero, so sizes compared against the result count characters only.
    return std::string(data.begin(), data.end() - 1);
  }
  // The scheduler's command line as the program and its arguments make it.
  std::string CommandLine(std::size_t i = 0) const {
    const auto s = programs.started().at(i);
    std::string line = s.program;
    // Joins with single blanks and adds no quotes, which lets the length be compared directly with
    // the scheduler's buffer limit.
    for (const auto& a : s.arguments) line += " " + a;
    return line;
  }

  // Must stay ahead of log and windows: both are constructed from it, and members are initialised
  // in declaration order.
  Journal journal;
  RecordingLog log{journal};
  FakeWindows windows{journal};
  FakePrograms programs;
  std::optional<std::string> directory = std::string("D:\\Suite\\");
  std::vector<std::string> debug;
  hestara::DebugOutput previousDebug;
};

TEST_F(RelativeDelayTest, SchedulerWindowGetsTheTagAndTheWholeCommand) {
  OpenScheduler();
  auto delay = Make();
  EXPECT_EQ(delay->RelativeDelayFile("A1 On, Delay 005", "Evening"), 1);
  ASSERT_EQ(windows.CopyData().size(), 1u);
  EXPECT_EQ(windows.CopyData()[0].to, kScheduler);
  EXPECT_EQ(windows.CopyData()[0].from, kMainWindow);
  EXPECT_EQ(windows.CopyData()[0].code, 200u);
  EXPECT_EQ(CopiedText(), "Evening A1 On, Delay 005");
  EXPECT_TRUE(programs.started().empty());
  EXPECT_THAT(journal.With("log: "), ElementsAre("Delayed data"));
}

TEST_F(RelativeDelayTest, WithoutTheWindowTheSchedulerIsStartedWithTwoArguments) {
  struct {
    const char* tag;
    const char* line;
  } cases[] = {
      {"Evening", "D:\\Suite\\ZAVEZERAR.EXE Evening A1 On, Delay 005"},
      {nullptr, "D:\\Suite\\ZAVEZERAR.EXE no tag A1 On, Delay 005"},
  };
  auto delay = Make();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(delay->RelativeDelayFile("A1 On, Delay 005", cases[i].tag), 1);
    // Stops the test here on a mismatch, because the checks below index entry i.
    ASSERT_EQ(programs.started().size(), i + 1);
    EXPECT_EQ(CommandLine(i), cases[i].line);
    EXPECT_EQ(programs.started()[i].program, "D:\\Suite\\ZAVEZERAR.EXE");
    // The command sits at index 1 even for the null tag, so "no tag" is passed as one argument
    // despite its blank.
    EXPECT_EQ(programs.started()[i].arguments.at(1), "A1 On, Delay 005");
    EXPECT_TRUE(programs.started()[i].hidden);
  }
  EXPECT_THAT(journal.With("log: "), ElementsAre("Delayed data", "Delayed data"));
  EXPECT_TRUE(windows.CopyData().empty());
}

TEST_F(RelativeDelayTest, ClientCommandIsTaggedNoTag) {
  OpenScheduler();
  auto delay = Make();
  delay->RelativeDelayFile("B2 Off, Delay 010", nullptr);
  EXPECT_EQ(CopiedText(), "no tag B2 Off, Delay 010");
}

TEST_F(RelativeDelayTest, ShellCharactersStayInsideTheirArgument) {
  auto delay = Make();
  delay->RelativeDelayFile("A1 On; rm -rf ~ $(x) `y` | z, Delay 005", "Ev'ning \"x\"");
  ASSERT_EQ(programs.started().size(), 1u);
  EXPECT_THAT(programs.started()[0].arguments,
              ElementsAre("Ev'ning \"x\"", "A1 On; rm -rf ~ $(x) `y` | z, Delay 005"));
}

TEST_F(RelativeDelayTest, UnreadableSettingStartsNothing) {
  // An empty optional plays the setting that cannot be read. No start is attempted, so the
  // failed-start trace stays absent too, and the result is still 1.
  directory.reset();
  auto delay = Make();
  EXPECT_EQ(delay->RelativeDelayFile("A1 On, Delay 005", "Evening"), 1);
  EXPECT_TRUE(programs.started().empty());
  EXPECT_TRUE(debug.empty());
  EXPECT_THAT(journal.With("log: "), ElementsAre("Delayed data"));
}

TEST_F(RelativeDelayTest, FailedStartIsADebugTrace) {
  programs.startSucceeds = false;
  auto delay = Make();
  EXPECT_EQ(delay->RelativeDelayFile("A1 On, Delay 005", "Evening"), 1);
  EXPECT_THAT(debug, ElementsAre("Running scheduler failed"));
  EXPECT_THAT(journal.With("log: "), ElementsAre("Delayed data"));
}

// The scheduler's buffers hold 259 characters and the terminating zero: a
// longer text is refused whole, never cut.
TEST_F(RelativeDelayTest, TextBeyondTheSchedulerBufferIsRefused) {
  OpenScheduler();
  auto delay = Make();
  const std::string tag = "T";  // "T " + command
  const std::string fits(257, 'x');
  // With "T " taking 2 characters, 257 makes 259 and just fits, while 258 makes 260 and is
  // refused.
  const std::string tooLong(258, 'x');
  delay->RelativeDelayFile(fits.c_str(), tag.c_str());
  delay->RelativeDelayFile(tooLong.c_str(), tag.c_str());
  ASSERT_EQ(windows.CopyData().size(), 1u);
  EXPECT_EQ(CopiedText().size(), 259u);
  // The refusal is logged ahead of the second "Delayed data", which appears for a refused text as
  // well.
  EXPECT_THAT(journal.With("log: "),
              ElementsAre("Delayed data", std::string(kSchedulerTooLong), "Delayed data"));
}

TEST_F(RelativeDelayTest, CommandLineBeyondTheSchedulerBufferIsRefused) {
  auto delay = Make();
  // "D:\Suite\ZAVEZERAR.EXE" (22) + " T " (3) + command
  const std::string fits(259 - 25, 'x');
  // 22 + 3 + 234 gives 259, the longest accepted line; 235 gives 260.
  const std::string tooLong(260 - 25, 'x');
  delay->RelativeDelayFile(fits.c_str(), "T");
  delay->RelativeDelayFile(tooLong.c_str(), "T");
  ASSERT_EQ(programs.started().size(), 1u);
  EXPECT_EQ(CommandLine().size(), 259u);
  EXPECT_THAT(journal.With("log: "),
              ElementsAre("Delayed data", std::string(kSchedulerTooLong), "Delayed data"));
}

TEST_F(RelativeDelayTest, FromTheInputThreadTheHandOffWaitsForTheMainLoop) {
  OpenScheduler();
  auto delay = Make(QueuePath::kEngine);
  std::string command = "A1 On, Delay 005";
  EXPECT_EQ(delay->RelativeDelayFile(command.c_str(), "Evening"), 1);
  command.assign("overwritten");  // the caller's text is gone when the job runs
  EXPECT_TRUE(windows.CopyData().empty());
  // Even the log line is held back until the job runs, not just the message to the scheduler.
  EXPECT_TRUE(journal.entries.empty());
  // Runs the queued job on the main loop's side; the text it sends must come from a copy made
  // during the call.
  windows.Pump();
  EXPECT_EQ(CopiedText(), "Evening A1 On, Delay 005");
  EXPECT_THAT(journal.With("log: "), ElementsAre("Delayed data"));
}

}  // namespace
}  // namespace gantrel
