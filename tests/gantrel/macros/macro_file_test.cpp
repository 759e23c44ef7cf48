/*
 * Tests how a named section of the macro file is run: ReadMacro finds the section, passes its
 * Command lines one by one to the translator, and hands the resulting requests to a sink. The
 * doubles write what they are asked to do into one shared journal, so a test can check the order
 * across them. Further tests cover which sections may run for which source, the limits on lines
 * and nesting, and the monitor flag, which is cleared during a client's macro and restored after
 * it.
 */
#include "gantrel/macros/macro_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/gantrel/macros/test_doubles.h"

namespace gantrel {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace gantrel::testing;

constexpr const char* kDirectory = "/suite/";
constexpr const char* kMacroPath = "/suite/zorv.mac";
constexpr hestara::platform::WindowHandle kGateway = 9;

class MacroFileTest : public ::testing::Test {
 protected:
  // Builds a new runner and a sink for the same path, destroying the previous pair, so a reference
  // from an earlier call is no longer valid. It must run before Sink(), which dereferences the
  // pointer set here; in Runner().ReadMacro(..., Sink()) the language evaluates Runner() first.
  CMacroFile& Runner(QueuePath path = QueuePath::kMainThread) {
    runner = std::make_unique<CMacroFile>(translator, log, files, windows, bMonitor, GantrelStrings(),
                                          [] { return std::optional<std::string>(kDirectory); }, path);
    sink = std::make_unique<CQueueSink>(queue, path);
    return *runner;
  }
  IRequestSink& Sink() { return *sink; }
  void File(std::string_view text) { files.Put(kMacroPath, text); }

  // The journal is declared before the doubles built from it, and the runner and sink last, so
  // that they are destroyed before the objects they were given.
  Journal journal;
  std::atomic<std::int32_t> bMonitor{0};
  RecordingLog log{journal};
  RecordingQueue queue{journal};
  ScriptedTranslator translator{journal};
  FakeFiles files;
  FakeWindows windows{journal};
  std::unique_ptr<CMacroFile> runner;
  std::unique_ptr<CQueueSink> sink;
};

// Mixes CR LF and LF line ends on purpose, as the sections must be found with either.
constexpr std::string_view kMacros =
    "[A1]\r\n"
    "Command00=B2 On\r\n"
    "\r\n"
    "[Evening]\r\n"
    "Type=PC\r\n"
    "Command00=A1 On\r\n"
    "Command01=A2 Dim 050%\r\n"
    "[Gap]\n"
    "Command00=C1 On\n"
    "Command01=C2 On\n"
    "Command03=C4 On\n"
    "[Stop]\n"
    "Command00=D1 On\n"
    "Command01=null\n"
    "Command02=D3 On\n"
    "[Lower]\n"
    "Type=download\n"
    "Command00=E1 On\n";

TEST_F(MacroFileTest, SectionWithoutTypeRunsOnATriggerAndForAClient) {
  File(kMacros);
  EXPECT_EQ(Runner(QueuePath::kEngine).ReadMacro("A1", kMacroFromPowerLine, nullptr, Sink()), 1);
  EXPECT_EQ(Runner(QueuePath::kMainThread).ReadMacro("A1", kMacroFromClient, nullptr, Sink()), 1);
  // The line is translated with the "Dim To" pass and tagged with the section;
  // on the input thread it is queued without the command lock.
  EXPECT_THAT(journal.entries, ElementsAre("translate t0 a0 [A1]: B2 On", "queue-engine: 64",
                                           "translate t0 a0 [A1]: B2 On", "queue: 64"));
  EXPECT_EQ(files.reads().at(0), std::make_pair(std::string(kMacroPath), kMaxMacroFileBytes));
}

TEST_F(MacroFileTest, WhichSectionsRunAndHowManyLines) {
  // A client may run a section of any type shown here, but the power line only one of the download
  // type, which a section without a Type line also counts as.
  File(kMacros);
  struct {
    const char* name;
    char source;
    int result;
    std::vector<std::string> lines;
  } cases[] = {
      {"Evening", kMacroFromClient, 1, {"A1 On", "A2 Dim 050%"}},
      {"Evening", kMacroFromPowerLine, 0, {}},   // not of the download type
      {"evening", kMacroFromClient, 1, {"A1 On", "A2 Dim 050%"}},  // either case
      {"Gap", kMacroFromClient, 1, {"C1 On", "C2 On"}},  // the first missing key ends the list
      {"Stop", kMacroFromPowerLine, 1, {"D1 On"}},       // so does "null"
      {"Lower", kMacroFromPowerLine, 0, {}},             // "Download" is compared with its case
      {"Lower", kMacroFromClient, 1, {"E1 On"}},
      {"Missing", kMacroFromClient, 0, {}},
  };
  for (const auto& c : cases) {
    translator.lines.clear();
    EXPECT_EQ(Runner().ReadMacro(c.name, c.source, nullptr, Sink()), c.result) << c.name << " " << int(c.source);
    EXPECT_EQ(translator.lines, c.lines) << c.name << " " << int(c.source);
  }
}

TEST_F(MacroFileTest, AtMostNinetyNineLinesOfAtMostNinetyNineCharacters) {
  std::string text = "[Long]\n";
  // Adding 100 and dropping the first digit pads the number: 7 gives "107", then "07". The loop
  // writes 100 keys, Command00 to Command99, and the last is expected not to run.
  for (int i = 0; i <= 99; ++i) text += "Command" + std::to_string(100 + i).substr(1) + "=A" + std::to_string(i) + " On\n";
  text += "[Wide]\nCommand00=" + std::string(150, 'x') + "\n";
  File(text);
  EXPECT_EQ(Runner().ReadMacro("Long", kMacroFromClient, nullptr, Sink()), 1);
  ASSERT_EQ(translator.lines.size(), 99u);
  EXPECT_EQ(translator.lines.front(), "A0 On");
  EXPECT_EQ(translator.lines.back(), "A98 On");

  translator.lines.clear();
  EXPECT_EQ(Runner().ReadMacro("Wide", kMacroFromClient, nullptr, Sink()), 1);
  EXPECT_THAT(translator.lines, ElementsAre(std::string(99, 'x')));
}

TEST_F(MacroFileTest, MissingFileRunsNothing) {
  EXPECT_EQ(Runner().ReadMacro("A1", kMacroFromPowerLine, nullptr, Sink()), 0);
  EXPECT_EQ(Runner().ReadMacro("A1", kMacroFromClient, nullptr, Sink()), 0);
  EXPECT_THAT(translator.lines, IsEmpty());
}

TEST_F(MacroFileTest, LineThatLeavesNoRequestIsNotQueued) {
  File(kMacros);
  translator.fill = [](const std::string& line, char) {
    return std::uint8_t(line == "A1 On" ? hestara::kCmdNone : hestara::kCmdDim);
  };
  Runner().ReadMacro("Evening", kMacroFromClient, nullptr, Sink());
  EXPECT_THAT(journal.With("queue: "), ElementsAre("67"));
  // A line that asks for nothing queues nothing.
  translator.fill = nullptr;
  translator.lines.clear();
  Runner().ReadMacro("A1", kMacroFromClient, nullptr, Sink());
  EXPECT_THAT(journal.With("queue: "), ElementsAre("67")) << "a stale request is not queued";
}

TEST_F(MacroFileTest, MonitorFlagIsHeldAndRestoredWithOneNotice) {
  File(kMacros);
  windows.AddPeer("GatewayClass", "Communications Gateway", kGateway);
  bMonitor = 1;
  std::vector<int> during;
  translator.onLine = [&](const std::string&) { during.push_back(bMonitor.load()); };
  EXPECT_EQ(Runner().ReadMacro("Evening", kMacroFromClient, nullptr, Sink()), 1);
  EXPECT_THAT(during, ElementsAre(0, 0));
  EXPECT_EQ(bMonitor.load(), 1);
  // Two lines ran but one post was made, to window 9, which is kGateway.
  EXPECT_THAT(journal.With("post "), ElementsAre("9 205 0"));
}

TEST_F(MacroFileTest, MonitorFlagCases) {
  File(kMacros);
  windows.AddPeer("GatewayClass", "Communications Gateway", kGateway);
  struct {
    const char* name;
    char source;
    int before;
    int setDuring;  // -1: nobody touches it
    int held;       // the flag while the lines run
    int after;
    // The flag is cleared and announced before the section is known to exist, so "Missing" gives a
    // notice too. When it was clear beforehand, the runner must not write the old 0 back, or it
    // would undo what a client set during the run.
    std::size_t notices;
  } cases[] = {
      {"A1", kMacroFromPowerLine, 1, -1, 1, 1, 0},  // a download-type trigger leaves the flag alone
      {"A1", kMacroFromClient, 0, -1, 0, 0, 0},     // was clear: nothing to announce
      {"Evening", kMacroFromClient, 0, 1, 0, 1, 0},  // a client set it meanwhile: left set
      {"Missing", kMacroFromClient, 1, -1, 0, 1, 1},
  };
  for (const auto& c : cases) {
    journal.entries.clear();
    bMonitor = c.before;
    std::vector<int> during;
    translator.onLine = [&](const std::string&) {
      // Recorded before the flag is changed, so the first entry shows what the runner itself had
      // set.
      during.push_back(bMonitor.load());
      if (c.setDuring >= 0) bMonitor = c.setDuring;
    };
    Runner().ReadMacro(c.name, c.source, nullptr, Sink());
    // "Missing" runs no line, so there is no value to compare with held.
    if (!during.empty()) {
      EXPECT_EQ(during.front(), c.held) << c.name;
    }
    EXPECT_EQ(bMonitor.load(), c.after) << c.name;
    EXPECT_EQ(journal.With("post ").size(), c.notices) << c.name;
  }
}

TEST_F(MacroFileTest, OnTheInputThreadTheNoticeGoesThroughTheMainLoop) {
  File("[Ext]\nType=PC\nCommand00=A1 On\n");
  windows.AddPeer("GatewayClass", "Communications Gateway", kGateway);
  bMonitor = 1;
  Runner(QueuePath::kEngine).ReadMacro("Ext", kMacroFromClient, nullptr, Sink());
  EXPECT_THAT(journal.With("post "), IsEmpty());
  windows.Pump();
  EXPECT_THAT(journal.With("post "), ElementsAre("9 205 0"));
}

TEST_F(MacroFileTest, MacroThatRunsItselfStopsAtTheNestingLimit) {
  File("[Loop]\nCommand00=Macro Loop\n");
  // The nested calls must use this same runner; calling Runner() again would destroy it in the
  // middle of its own ReadMacro.
  CMacroFile& self = Runner();
  int runs = 0;
  translator.onLine = [&](const std::string& line) {
    ++runs;
    // Skips the 6 characters of "Macro ", leaving "Loop". Each level translates one line, so the
    // call made from the last permitted level is the one refused and logged, while the outermost
    // call still returns 1.
    if (line.starts_with("Macro ")) self.ReadMacro(line.c_str() + 6, kMacroFromClient, nullptr, Sink());
  };
  EXPECT_EQ(self.ReadMacro("Loop", kMacroFromClient, nullptr, Sink()), 1);
  EXPECT_EQ(runs, kMaxMacroNesting);
  EXPECT_THAT(journal.With("log: "), ElementsAre(std::string(kMacroNestedTooDeep) + "Loop"));
}

}  // namespace
}  // namespace gantrel
