// The older bridge's translator: every message a line asks for, queued as it
// is translated with the caller's type, in order with the screen text.
#include "brevlin/language/translator.h"

#include "tests/brevlin/language/language_harness.h"
#include "tests/fakes/fake_serial.h"
#include "tests/fakes/fake_tick.h"

namespace brevlin::testing {
namespace {

struct LineCase {
  const char* text;
  std::uint8_t chType;
  int result;
  std::vector<std::string> journal;  // after the line's own screen line
};

TEST(BrevlinTranslatorTest, LinesQueueEveryMessageAsTheyGo) {
  const LineCase cases[] = {
      {"A1,A2 On", 0, 1, {"queue: 04 66", "queue: 04 6E", "queue: 06 62"}},
      {"a1 on", 0, 1, {"queue: 04 66", "queue: 06 62"}},
      {"!A1 On", 0, 1, {"queue: 04 66", "queue: 06 62"}},
      {"A1 On, Delay 000", 0, 1, {"queue: 04 66", "queue: 06 62"}},
      {"p16 off", 0, 1, {"queue: 04 CC", "queue: 06 C3"}},
      // A unit outside 1..16: no address goes, the function still does.
      {"A17 Off", 0, 1, {"queue: 06 63"}},
      {"A1,B2 On", 0, 1, {"queue: 04 66", "queue: 04 EE", "queue: 06 E2"}},
      {"A1 Dim 198", 0, 1,
       {"queue: 04 66", "screen: Brighten Lamp to 100%", "queue: B6 65 +D2", "queue: 76 64 +93"}},
      {"A1 Dim 50", 0, 1, {"queue: 04 66", "queue: 5E 64 +69"}},
      {"B3 Bright 100", 0, 1, {"queue: 04 E2", "queue: A6 E5 +D2"}},
      {"A1 Preset Dim 17", 0, 1, {"queue: 04 66", "queue: 06 8B"}},
      {"A1 Preset Dim 0", 0, 1, {"queue: 04 66", "queue: 06 0A"}},
      {"A1 Preset Dim 63", 0, 1, {"queue: 04 66", "queue: 06 FB"}},  // limited to 5 bits: 31
      {"C2 Extended Code 023b", 0, 1, {"queue: 07 27 0E 02 3B"}},
      {"A All Units Off", 0, 1, {"queue: 06 60"}},
      {"A1 All Lights On", 0, 1, {"queue: 04 66", "queue: 06 61"}},
      // Every function is sent.
      {"A1 Hail Request", 0, 1, {"queue: 04 66", "queue: 06 68"}},
      {"A1 Hail Acknowledge", 0, 1, {"queue: 04 66", "queue: 06 69"}},
      {"A1 Extended Data Xfer", 0, 1, {"queue: 04 66", "queue: 06 6C"}},
      {"A1 Status On", 0, 1, {"queue: 04 66", "queue: 06 6D"}},
      {"A1 Status Off", 0, 1, {"queue: 04 66", "queue: 06 6E"}},
      {"A1 Status Request", 0, 1, {"queue: 04 66", "queue: 06 6F"}},
      {"A1 All Lights Off", 0, 1, {"queue: 04 66", "queue: 06 66"}},
      // Recorded only: the same messages with type 2, the pre-brighten too.
      {"A1 On", 2, 1, {"queue: 04 66 t2", "queue: 06 62 t2"}},
      {"A1 Dim 198", 2, 1,
       {"queue: 04 66 t2", "screen: Brighten Lamp to 100%", "queue: B6 65 +D2 t2", "queue: 76 64 +93 t2"}},
      // Z is no house letter: the O of "On" is taken as one and no word is left.
      {"Z1 On", 0, 0, {"screen: Unrecognised function"}},
      // The address before the failure stays queued.
      {"A1 Blink", 0, 0, {"queue: 04 66", "screen: Unrecognised function"}},
      {"xyz 123", 0, 0, {"screen: Incorrect House Code"}},
      {"Ring 1", 0, 1, {"queue: EB"}},
      {"Ring 0", 0, 1, {"queue: DB"}},
      {"Ring", 0, 1, {"queue: DB"}},
      {"Ring 2", 0, 1, {"queue: DB"}},
      {"Ring 1", 2, 1, {"queue: EB t2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " type " + std::to_string(c.chType));
    Harness h;
    int queued = 0;
    for (const auto& line : c.journal) queued += line.starts_with("queue: ") ? 1 : 0;
    h.Expect(queued);
    // A client's line goes through the "Dim To" pass first, which answers 1.
    EXPECT_EQ(h.Line(c.text, c.chType), 1);
    std::vector<std::string> expected{"screen: " + std::string(c.text)};
    expected.insert(expected.end(), c.journal.begin(), c.journal.end());
    EXPECT_EQ(h.journal, expected);

    Harness now;  // translated at once: the line's own result
    now.Expect(queued);
    EXPECT_EQ(now.translator.TranslateCommandLine(c.text, c.chType, true, nullptr), c.result);
    EXPECT_EQ(now.journal, expected);
  }
}

TEST(BrevlinTranslatorTest, KeywordsInsideTheTranslator) {
  {
    Harness h;
    EXPECT_CALL(h.queue, SetAutoStatus(true));
    EXPECT_EQ(h.Line("Status 1"), 1);
    EXPECT_CALL(h.queue, SetAutoStatus(false));
    EXPECT_EQ(h.Line("Status 0"), 1);
    EXPECT_EQ(h.journal, (std::vector<std::string>{"screen: Status 1", "screen: Status 0"}));
  }
  {
    Harness h;  // SHOW and HIDE act on the window and write nothing
    EXPECT_CALL(h.window, ShowMainWindow(false));
    EXPECT_EQ(h.Line("HIDE"), 1);
    EXPECT_CALL(h.window, ShowMainWindow(true));
    EXPECT_EQ(h.Line("show"), 1);
    EXPECT_TRUE(h.journal.empty());
  }
  {
    Harness h;
    EXPECT_EQ(h.Line("/?"), 1);
    EXPECT_EQ(h.programs.help(), (std::vector<std::string>{"RIDEVADI.HLP"}));
    EXPECT_EQ(h.Line(""), 0);
    EXPECT_TRUE(h.journal.empty());
  }
  {
    Harness h;  // the interface of ICommandTranslator: a client's line, type 0
    h.Expect(2);
    static_cast<ICommandTranslator&>(h.translator).TranslateCommandLine("A1 On");
    EXPECT_EQ(h.journal, (std::vector<std::string>{"screen: A1 On", "queue: 04 66", "queue: 06 62"}));
  }
}

TEST(BrevlinTranslatorTest, DimToReadsRowsZeroAndTwo) {
  Harness h;
  h.levels.rows[0][0] = 80;
  h.levels.rows[2][0] = 254;
  h.Expect(3);
  EXPECT_EQ(h.Line("A1 Dim To 30"), 1);
  EXPECT_EQ(h.journal, (std::vector<std::string>{
                           "screen: A1 Dim To 30", "screen: Level Adjust", "screen: Undefined Dim Level",
                           "screen: A1 Dim 050%, Delay 000", "queue: 04 66", "queue: 5E 64 +69",
                           "screen: A1 Extended Code 1231", "queue: 07 67 06 12 31"}));
  EXPECT_EQ(h.levels.rows[2][0], 30);  // the unknown row took the target
  EXPECT_EQ(h.levels.rows[0][0], 80);
}

TEST(BrevlinTranslatorTest, DelayedLinesToTheSchedulerWithinTwoHundredCharacters) {
  {
    Harness h;  // no scheduler window: the program by its name alone, hidden
    EXPECT_EQ(h.translator.TranslateCommandLine("A1 On, Delay 005", 0, false, "Evening"), 1);
    ASSERT_EQ(h.programs.started().size(), 1u);
    const auto started = h.programs.started()[0];
    EXPECT_EQ(started.program, "ZAVEZERAR.EXE");
    EXPECT_EQ(started.arguments, (std::vector<std::string>{"Evening", "A1 On, Delay 005"}));
    EXPECT_TRUE(started.hidden);
    EXPECT_EQ(h.journal, (std::vector<std::string>{"screen: A1 On, Delay 005", "screen: Delayed data"}));
  }
  {
    Harness h;  // the scheduler's window gets "TAG COMMAND"
    Harness::NoHandler scheduler;
    h.windows.OpenWindow("ZorvClass", "Hestara(TM) Scheduler", scheduler);
    EXPECT_EQ(h.Line("A1 On, Delay 005"), 1);
    const auto sent = h.windows.CopyData();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].code, 200u);
    EXPECT_EQ(std::string(sent[0].data.begin(), sent[0].data.end()), std::string("no tag A1 On, Delay 005") + '\0');
    EXPECT_TRUE(h.programs.started().empty());
  }
  {
    Harness h;  // recorded traffic: a delayed line is dropped
    EXPECT_EQ(h.Line("A1 On, Delay 005", 2), 1);
    EXPECT_TRUE(h.programs.started().empty());
  }
  // The text "no tag " + command fits 199 characters and its zero; one more is refused, never cut.
  for (const bool window : {false, true}) {
    SCOPED_TRACE(window ? "to the window" : "by the command line");
    const std::string head = "A1 On, Delay 005 ";
    const std::size_t room = window ? kDelayBuffer - 1 - 7 : kDelayBuffer - 1 - 14 - 7;
    for (const std::size_t length : {room, room + 1}) {
      Harness h;
      Harness::NoHandler scheduler;
      if (window) h.windows.OpenWindow("ZorvClass", "Hestara(TM) Scheduler", scheduler);
      const std::string command = head + std::string(length - head.size(), 'x');
      EXPECT_EQ(h.Line(command), 1);
      const std::size_t handed = window ? h.windows.CopyData().size() : h.programs.started().size();
      if (length == room) {
        EXPECT_EQ(handed, 1u);
        EXPECT_EQ(h.journal.back(), "screen: Delayed data");
      } else {
        EXPECT_EQ(handed, 0u);
        EXPECT_EQ(h.journal.back(), "screen: " + std::string(kDelayTooLong));
      }
    }
  }
}

// The real transmit queue behind the translator, built as the program builds it.
using BrevlinLanguageTest = BrevlinFixture;

TEST_F(BrevlinLanguageTest, AClientLineReachesTheTransmitQueue) {
  struct Shown : IWindowShow {
    void ShowMainWindow(bool) override {}
  } shown;
  RecordingUploads uploads;
  TableLevels levels;
  std::atomic<std::int32_t> bMonitor{0};
  hestara::fakes::FakePrograms programs;
  hestara::fakes::FakeSerialPorts serial;
  hestara::fakes::FakePeriodicTimer tick;
  hestara::platform::Platform platform{windows, serial, tick, settings, files, programs, ui, ui, ui, clock};
  CBrevlinLanguage language{platform, strings,
                            LanguageParts{screen, queue, status, levels, eventLog, uploads, app, shown, bMonitor, 0}};
  language.Translator().TranslateCommandLine(std::string_view("A1,A2 On"));
  std::vector<Bytes> queued;
  for (const auto& item : queue.qQueueBase()) queued.emplace_back(item.bytes().begin(), item.bytes().end());
  EXPECT_EQ(queued, (std::vector<Bytes>{{0x04, 0x66}, {0x04, 0x6E}, {0x06, 0x62}}));
  EXPECT_TRUE(screen.Has("A1,A2 On"));
}

}  // namespace
}  // namespace brevlin::testing
