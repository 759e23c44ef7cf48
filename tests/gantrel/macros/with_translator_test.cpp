// The "Dim To" pass, the macro file, the scheduler hand-off and the macro
// replay wired to the real command translator, as the program wires them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "gantrel/language/adjust_dim_commands.h"
#include "gantrel/language/relative_delay_file.h"
#include "gantrel/language/translator.h"
#include "gantrel/macros/macro_file.h"
#include "gantrel/macros/macro_replay.h"
#include "tests/gantrel/macros/test_doubles.h"

namespace gantrel {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace gantrel::testing;

// Runs a command text through the real translator, dim adjuster, delay hand-off and macro file,
// with fakes only at the edges: device levels, files, windows, programs and the queue. A text
// enters through Client or a direct call together with a sink, and the requests it yields land in
// the recording queue behind that sink. Dim levels come from a plain table that tests fill
// beforehand and read back afterwards. Replay takes a memory image instead of a text and shows its
// result only in the log. The fakes share one journal, so order can be checked across them.
class TableLevels : public IDeviceLevels {
 public:
  // Empty because the tests make their calls on a single thread; the table itself gives no
  // protection.
  void LockLevels() override {}
  void UnlockLevels() override {}
  std::uint8_t Level(int row, int index) override { return rows[static_cast<std::size_t>(row)][static_cast<std::size_t>(index)]; }
  void SetLevel(int row, int index, std::uint8_t value) override {
    rows[static_cast<std::size_t>(row)][static_cast<std::size_t>(index)] = value;
  }
  std::array<std::array<std::uint8_t, 256>, 4> rows{};
};

class NoHelp : public IHelpViewer {
 public:
  void ShowHelpKeyword(const char*, const char*) override {}
};

// The part of a request the tests compare. data stays empty except for extended requests, so other
// commands match on the five numbers alone.
struct Queued {
  int bCommand, bHouse, bUnit, bLevel, bDims;
  std::vector<int> data;
  bool operator==(const Queued&) const = default;
};
void PrintTo(const Queued& q, std::ostream* os) {
  *os << "{" << q.bCommand << " h" << q.bHouse << " u" << q.bUnit << " l" << q.bLevel << " d" << q.bDims << "}";
}

// One thread's set of objects: the translator and what it calls; every
// request goes to the sink of the call.
class WiredTest : public ::testing::Test {
 protected:
  // The objects refer to each other in a ring: services names macros, delays and dims, which are
  // built after it, while dims and macros take the translator. The references may be stored during
  // construction but not called through until the whole fixture exists. The lambdas answer with
  // the folder "/suite/", which is why the tests put their files there.
  WiredTest()
      : services{GantrelStrings(), log, help, macros, delays, dims, nullptr},
        translator(services),
        dims(translator, levels, log, GantrelStrings()),
        delays(windows, programs, log, GantrelStrings(), [] { return std::optional<std::string>("/suite/"); }),
        macros(translator, log, files, windows, bMonitor, GantrelStrings(),
               [] { return std::optional<std::string>("/suite/"); }),
        replay(translator, log, files, [] { return std::optional<std::string>("/suite/"); }) {}

  // A client's command text, its requests queued on the main thread's path.
  void Client(const char* text) {
    // The translator takes a mutable char*, so the text is copied into a buffer it may write to.
    std::string buffer(text);
    translator.TranslateCommandLine(buffer.data(), 0, 0, nullptr, mainThread);
  }
  std::vector<Queued> QueuedRequests() const {
    std::vector<Queued> out;
    for (const auto& r : queue.queued) {
      Queued q{r.bCommand, r.bHouse, r.bUnit, r.bLevel, r.bDims, {}};
      // Only the first bSize bytes belong to the request; copying the rest of bData would break
      // the equality check.
      if (r.bCommand == hestara::kCmdExtended) q.data.assign(r.bData.begin(), r.bData.begin() + r.bSize);
      out.push_back(q);
    }
    return out;
  }

  // Comes before log, queue and windows because they keep references to it; members are built in
  // declaration order and destroyed in reverse.
  Journal journal;
  std::atomic<std::int32_t> bMonitor{0};
  RecordingLog log{journal};
  RecordingQueue queue{journal};
  CQueueSink mainThread{queue, QueuePath::kMainThread};
  FakeFiles files;
  FakeWindows windows{journal};
  FakePrograms programs;
  TableLevels levels;
  NoHelp help;
  TranslatorServices services;
  CTranslator translator;
  CDimAdjuster dims;
  CRelativeDelay delays;
  CMacroFile macros;
  CMacroReplay replay;
};

TEST_F(WiredTest, DimToSendsTheRelativeDimThenThePreset) {
  // Row 0 holds A1's present level and row 2 its preset level. Going from 80 to 30 is a dim of 50
  // %, and 50 % of 210 is 105. The 11 steps are stored times eight: 88, or 0x58.
  levels.rows[0][0] = 80;
  levels.rows[2][0] = 254;
  Client("A1 Dim To 30");
  // Dim 50 %: amount 105, 11 steps; then the extended preset 07 66 06 12 31.
  EXPECT_THAT(QueuedRequests(), ElementsAre(Queued{67, 0, 0, 105, 0x58, {}},
                                            Queued{71, 0, 0, 105, 0x58, {0x07, 0x67, 0x06, 0x12, 0x31}}));
  EXPECT_EQ(levels.rows[2][0], 30);
  EXPECT_THAT(journal.With("log: "), ElementsAre("Level Adjust", "Undefined Dim Level", "A1 Dim 050%, Delay 000",
                                                 "A1 Dim 050%, Delay 000", "A1 Extended Code 1231",
                                                 "A1 Extended Code 1231"));
}

TEST_F(WiredTest, UnknownLevelIsBrightenedFirst) {
  // With 254 in row 0 there is no level to subtract from, so a full brighten (210, 22 steps, 0xB0)
  // comes first to reach a known 100. The dim is then 100 - 30 = 70 %, and 70 % of 210 is 147. Row
  // 2 already holds 30, and no extended preset is expected.
  levels.rows[0][0] = 254;
  levels.rows[2][0] = 30;
  Client("A1 Dim To 30");
  EXPECT_THAT(QueuedRequests(), ElementsAre(Queued{66, 0, 0, 210, 0xB0, {}}, Queued{67, 0, 0, 147, 0x70, {}}));
}

TEST_F(WiredTest, MacroFileLinesAreSentAndDelayedLinesGoToTheScheduler) {
  files.Put("/suite/zorv.mac", "[Evening]\nType=PC\nCommand00=B2 On\nCommand01=A1 On, Delay 005\n");
  // Gives the delayed line a scheduler window to go to; the line without a delay is queued
  // directly.
  windows.AddPeer("ZorvClass", "Hestara(TM) Scheduler", 42);
  Client("Macro Evening");
  EXPECT_THAT(QueuedRequests(), ElementsAre(Queued{64, 1, 1, 0, 0, {}}));
  const auto copies = windows.CopyData();
  ASSERT_EQ(copies.size(), 1u);
  // The copied data ends with a zero byte, dropped here before comparing. The macro's name
  // precedes the line.
  EXPECT_EQ(std::string(copies[0].data.begin(), copies[0].data.end() - 1),
            "Evening A1 On, Delay 005");
}

TEST_F(WiredTest, ReplayRecordsAndSendsNothing) {
  std::vector<std::uint8_t> image(1024, 0);
  image[1] = 0x80;  // initiator table at 0x0080: 66 80 40, end mark
  const std::uint8_t table[] = {0x66, 0x80, 0x40, 0xFF, 0xFF};
  std::copy(std::begin(table), std::end(table), image.begin() + 0x80);
  // Three commands follow the count 0x03: 62 is On, 64 is Dim with one extra byte. 0x0B is 11 of
  // 22 steps, 50 %; 0x8B is the same with the top bit set, logged as 128 more, 178 %.
  const std::uint8_t macro[] = {0x00, 0x03, 0x62, 0x00, 0x40, 0x64, 0x00, 0x40, 0x0B, 0x64, 0x00, 0x40, 0x8B};
  std::copy(std::begin(macro), std::end(macro), image.begin() + 0x40);
  files.Put("/suite/macro.~mp", image);
  // The notice carries the macro's offset in the image, high byte first: 0x0040.
  const std::uint8_t notice[2] = {0x00, 0x40};
  replay.PlayEEPROM(notice);
  EXPECT_THAT(journal.With("log: "), ElementsAre("A1 On", "A1 On", "A1 Dim 050%", "A1 Dim 178%"));
  EXPECT_THAT(queue.queued, IsEmpty()) << "not even the pre-brighten of Dim 178%";
}

// The same objects called for two threads: what each call builds goes to the
// sink of that call and nowhere else, whatever the other call left behind.
TEST_F(WiredTest, EachCallsRequestsGoOnlyToItsOwnSink) {
  files.Put("/suite/zorv.mac", "[A1]\nCommand00=B2 On\nCommand01=C3 Dim 150%\n");
  RecordingQueue engineQueue{journal};
  CQueueSink engine{engineQueue, QueuePath::kEngine};
  RecordingSink other{journal};

  macros.ReadMacro("A1", kMacroFromPowerLine, nullptr, engine);
  Client("D4 Off");
  std::string query = "E5 Extended Code 023b";
  translator.TranslateCommandLine(query.data(), 0, 0, nullptr, engine);

  // With strips the shared "queue", so "-engine: 64" is the engine path and ": 65" the main one.
  // C3 Dim 150% gives two requests, a brighten (66) and then the dim (67).
  EXPECT_THAT(journal.With("queue"), ElementsAre("-engine: 64", "-engine: 66", "-engine: 67", ": 65", "-engine: 71"));
  ASSERT_EQ(engineQueue.queued.size(), 4u);
  EXPECT_EQ(engineQueue.queued[3].bData[1], 0x17) << "house E";
  EXPECT_EQ(engineQueue.queued[3].bData[2], 0x01) << "unit code of 5";
  ASSERT_EQ(queue.queued.size(), 1u);
  EXPECT_EQ(queue.queued[0].bHouse, 3);
  EXPECT_EQ(queue.queued[0].bUnit, 3);
  // This sink is passed to no call, so it must stay empty.
  EXPECT_TRUE(other.emitted.empty());
}

}  // namespace
}  // namespace gantrel
