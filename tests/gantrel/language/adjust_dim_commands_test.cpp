/*
 * Checks how a "Dim To" line becomes ordinary command lines by running the adjuster against a fake
 * level table. Run gives the text to a fresh CDimAdjuster; the lines it generates go to a scripted
 * translator, and the request left by each goes through a CQueueSink into a recording queue. The
 * log, queue and translator doubles share one Journal, so tests can compare the order of events
 * across them. Levels must be seeded before Run, since they decide which lines are generated. A
 * last test compares the string table with the shared formats.
 */
#include "gantrel/language/adjust_dim_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "tests/gantrel/macros/test_doubles.h"

namespace gantrel {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using namespace gantrel::testing;

// Rows 0..3 of the status table; every read and write must be made under the lock.
class FakeLevels : public IDeviceLevels {
 public:
  // Counts nesting instead of locking, so an unbalanced pair shows up as a depth other than 0 when
  // Run checks it.
  void LockLevels() override { ++depth; }
  void UnlockLevels() override { --depth; }
  std::uint8_t Level(int row, int index) override {
    // Only counted here, and the access still goes ahead; Run expects the total to be 0.
    if (depth <= 0) ++unlockedAccesses;
    // A row outside 0..3 or an index outside 0..255 makes at() throw; a negative value turns into
    // a huge size_t in the cast and throws as well.
    return rows.at(static_cast<std::size_t>(row)).at(static_cast<std::size_t>(index));
  }
  void SetLevel(int row, int index, std::uint8_t value) override {
    if (depth <= 0) ++unlockedAccesses;
    rows.at(static_cast<std::size_t>(row)).at(static_cast<std::size_t>(index)) = value;
  }
  // Zero-initialised, so an entry that no test seeds reads as an off device. Cases with empty or
  // partial seeds rely on this.
  std::array<std::array<std::uint8_t, 256>, 4> rows{};
  int depth = 0;
  int unlockedAccesses = 0;
};

// The index is the house (A is 0) times 16 plus the unit minus one, so B1 is 1 * 16 + 0 = 16.
constexpr int A1 = 0, A2 = 1, A3 = 2, B1 = 16;

class AdjustDimTest : public ::testing::Test {
 protected:
  AdjustDimTest() {
    // A line with a real delay goes to the scheduler and leaves nothing to queue.
    translator.fill = [](const std::string& line, char) {
      // Lines without "Delay 010" get kCmdDim whatever they say, so the journal shows 67 even for
      // an Extended Code line.
      return std::uint8_t(line.find("Delay 010") != std::string::npos ? hestara::kCmdNone : hestara::kCmdDim);
    };
    // Checked at the moment of translation, because the depth check at the end of Run could not
    // see a lock that was held here and released later.
    translator.onLine = [this](const std::string&) { EXPECT_EQ(levels.depth, 0) << "translated under the lock"; };
  }
  void Run(const char* text, char chType = 0, QueuePath path = QueuePath::kMainThread) {
    CDimAdjuster adjuster(translator, levels, log, GantrelStrings());
    CQueueSink sink(queue, path);
    // The adjuster takes a writable char*, so the text is copied first. Comparing the copy
    // afterwards catches any edit left behind, such as a zero written to split it.
    std::string buffer(text);
    adjuster.AdjustDimCommands(buffer.data(), chType, sink);
    EXPECT_EQ(buffer, text) << "the command text is left as it was";
    EXPECT_EQ(levels.depth, 0);
    EXPECT_EQ(levels.unlockedAccesses, 0);
  }
  // Writes the row directly, so seeding is not counted as an unlocked access. The value must lie
  // in 0..255 or the cast wraps it.
  void Seed(int row, int index, int value) {
    levels.rows[static_cast<std::size_t>(row)][static_cast<std::size_t>(index)] = static_cast<std::uint8_t>(value);
  }

  // Declared before the doubles that are constructed from it, since members are initialised in
  // declaration order.
  Journal journal;
  FakeLevels levels;
  RecordingLog log{journal};
  RecordingQueue queue{journal};
  ScriptedTranslator translator{journal};
};

TEST_F(AdjustDimTest, UnknownRowTwoLevelTakesTheTargetAndFollowsTheFirstRelativeLine) {
  Seed(0, A1, 80);
  Seed(2, A1, 254);
  Run("A1 Dim To 30");
  // Row 0 gives the relative step, 80 - 30 = 50. Row 2 holds 254, which counts as unknown, so it
  // is logged as undefined and the target is sent as a preset: 30 * 62 / 100 = 18, hex 12,
  // followed by 31.
  EXPECT_THAT(journal.entries, ElementsAre("log: Level Adjust", "log: Undefined Dim Level",
                                           "log: A1 Dim 050%, Delay 000", "translate t0 a1: A1 Dim 050%, Delay 000",
                                           "queue: 67", "log: A1 Extended Code 1231",
                                           "translate t0 a1: A1 Extended Code 1231", "queue: 67"));
  // The unknown level is replaced by the target, while row 0, whose level was known, keeps its old
  // value although a relative line was sent for it.
  EXPECT_EQ(levels.rows[2][A1], 30);
  EXPECT_EQ(levels.rows[0][A1], 80);
}

struct Seeded {
  int row, index, value;
};
struct AdjustCase {
  const char* name;
  const char* text;
  std::vector<Seeded> seeds;
  std::vector<std::string> lines;  // translated with bAdjust 1, in this order
  int undefined;                   // "Undefined Dim Level" lines
  // Only the entries listed are compared; an empty list checks nothing in the table.
  std::vector<Seeded> after;       // table entries afterwards
};

// GoogleTest finds this overload by argument-dependent lookup and prints the command text for a
// failed case instead of the raw bytes of the struct.
void PrintTo(const AdjustCase& c, std::ostream* os) { *os << c.text; }

class AdjustDimCases : public AdjustDimTest, public ::testing::WithParamInterface<AdjustCase> {};

TEST_P(AdjustDimCases, GeneratesTheLines) {
  const AdjustCase& c = GetParam();
  for (const auto& s : c.seeds) Seed(s.row, s.index, s.value);
  Run(c.text);
  EXPECT_THAT(translator.lines, ElementsAreArray(c.lines));
  // Logged: "Level Adjust", the undefined levels, then each generated line.
  std::vector<std::string> logs{"Level Adjust"};
  // Every undefined level is expected ahead of the first generated line, even when several
  // addresses and rounds are involved.
  logs.insert(logs.end(), static_cast<std::size_t>(c.undefined), "Undefined Dim Level");
  logs.insert(logs.end(), c.lines.begin(), c.lines.end());
  EXPECT_THAT(journal.With("log: "), ElementsAreArray(logs));
  for (const auto& a : c.after) {
    EXPECT_EQ(levels.rows[static_cast<std::size_t>(a.row)][static_cast<std::size_t>(a.index)], a.value)
        << "row " << a.row << " index " << a.index;
  }
  // Every generated line that left a request was queued, right after it.
  std::size_t expectedQueued = 0;
  // The comparison adds 1 or 0. It has to use the same "Delay 010" test as the fixture's fill
  // function, or the expected count no longer matches the requests left.
  for (const auto& l : c.lines) expectedQueued += l.find("Delay 010") == std::string::npos;
  EXPECT_EQ(queue.queued.size(), expectedQueued);
}

// An off lamp dims from full, so a target of 30 gives 100 - 30 = 70. An unknown row 0 level gives
// 128 + 70 = 198, where 128 is the pre-brighten flag. Known levels give the difference, 80 - 50 =
// 30, and a difference of 2 is dropped. Preset bytes are percent * 62 / 100 in hex: 50 gives 31
// (1f), 100 gives 62 (3e). In RoundsOrder A1 and B1 need the same step but get separate lines,
// unlike A1 and A3, which share a house letter.
INSTANTIATE_TEST_SUITE_P(
    DimTo, AdjustDimCases,
    ::testing::Values(
        AdjustCase{"OffLamp", "A1 Dim To 30", {{0, A1, 0}, {2, A1, 30}}, {"A1 Dim 070%, Delay 000"}, 0, {}},
        AdjustCase{"UnknownLevelPreBrightens",
                   "A1 Dim To 30",
                   {{0, A1, 254}, {2, A1, 30}},
                   {"A1 Dim 198%, Delay 000"},
                   1,
                   {{0, A1, 30}}},
        AdjustCase{"UnreportedLevelIsUnknownToo",
                   "A1 Dim To 30",
                   {{0, A1, 255}, {2, A1, 30}},
                   {"A1 Dim 198%, Delay 000"},
                   1,
                   {{0, A1, 30}}},
        AdjustCase{"FullFromOffSwitchesOn", "A1 Dim To 100", {{0, A1, 0}, {2, A1, 100}}, {"A1 On"}, 0, {}},
        AdjustCase{"FullFromOffBothRows",
                   "A1 Dim To 100",
                   {},
                   {"A1 On", "A1 Extended Code 3e31"},
                   0,
                   {}},
        AdjustCase{"WithinFiveIsNoChange", "A1 Dim To 78", {{0, A1, 80}, {2, A1, 80}}, {}, 0, {}},
        AdjustCase{"UpwardsIsBright", "A1 Dim To 50", {{0, A1, 20}, {2, A1, 50}}, {"A1 Bright 030%, Delay 000"}, 0, {}},
        AdjustCase{"SameAdjustmentOneLine",
                   "A1,A3 Dim To 50",
                   {{0, A1, 80}, {0, A3, 80}, {2, A1, 50}, {2, A3, 50}},
                   {"A1,A3 Dim 030%, Delay 000"},
                   0,
                   {}},
        AdjustCase{"DelaySuffixStays",
                   "A1 Dim To 50, Delay 010",
                   {{0, A1, 80}, {2, A1, 50}},
                   {"A1 Dim 030%, Delay 010"},
                   0,
                   {}},
        AdjustCase{"DelaySuffixStaysWithThePreset",
                   "A1 Dim To 50, Delay 010",
                   {{0, A1, 50}, {2, A1, 80}},
                   {"A1 Extended Code 1f31, Delay 010"},
                   0,
                   {}},
        AdjustCase{"KnownRowTwoLevelPresetsTheTarget",
                   "A1 Dim To 30",
                   {{0, A1, 30}, {2, A1, 80}},
                   {"A1 Extended Code 1231"},
                   0,
                   {{2, A1, 80}}},
        AdjustCase{"ZeroForAnOffDeviceChangesNothing", "A1 Dim To 0", {}, {}, 0, {}},
        AdjustCase{"ZeroForAFullLampDims",
                   "A1 Dim To 0",
                   {{0, A1, 100}, {2, A1, 0}},
                   {"A1 Dim 100%, Delay 000"},
                   0,
                   {}},
        AdjustCase{"NoNumberIsZero", "A1 Dim To", {{0, A1, 40}}, {"A1 Dim 040%, Delay 000"}, 0, {}},
        AdjustCase{"EitherCase", "a1 dim to 30", {{0, A1, 80}, {2, A1, 30}}, {"A1 Dim 050%, Delay 000"}, 0, {}},
        AdjustCase{"InvalidAddressesSkipped", "Q1, A0,A17,,7 Dim To 50", {{0, A1, 80}}, {}, 0, {}},
        AdjustCase{"BlanksBeforeAnAddress",
                   "A1,  A3 Dim To 50",
                   {{0, A1, 80}, {0, A3, 80}, {2, A1, 50}, {2, A3, 50}},
                   {"A1,A3 Dim 030%, Delay 000"},
                   0,
                   {}},
        AdjustCase{"AddressListedTwiceCountsOnce",
                   "A1,A1 Dim To 30",
                   {{0, A1, 254}, {2, A1, 30}},
                   {"A1 Dim 198%, Delay 000"},
                   1,
                   {}},
        AdjustCase{"TargetAboveAHundredIsAHundred",
                   "A1 Dim To 120",
                   {{0, A1, 50}, {2, A1, 100}},
                   {"A1 Bright 050%, Delay 000"},
                   0,
                   {}},
        AdjustCase{"NegativeTargetIsZero", "A1 Dim To -5", {{0, A1, 50}}, {"A1 Dim 050%, Delay 000"}, 0, {}},
        // First relative group, then every preset, then the remaining groups.
        AdjustCase{"RoundsOrder",
                   "A1,A2,B1 Dim To 50",
                   {{0, A1, 80}, {0, A2, 20}, {0, B1, 80}, {2, A1, 254}, {2, A2, 254}, {2, B1, 254}},
                   {"A1 Dim 030%, Delay 000", "A1 Extended Code 1f31", "A2 Extended Code 1f31",
                    "B1 Extended Code 1f31", "A2 Bright 030%, Delay 000", "B1 Dim 030%, Delay 000"},
                   3,
                   {{2, A1, 50}, {2, A2, 50}, {2, B1, 50}, {0, A1, 80}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AdjustDimTest, PreBrightenTargetIsTranslatedDirectly) {
  Seed(0, A1, 80);
  struct {
    const char* text;
    const char* line;
  } cases[] = {
      {"A1 Dim To 158", "A1 Dim 198%"},              // 30 % with the flag
      {"A1 Dim To 158, Delay 010", "A1 Dim 198%"},   // the rest of the text goes
      {"A1 Dim To 300", "A1 Dim 128%"},              // a number beyond a byte is 255: 100 % with the flag
      {"A1 Dim To 250", "A1 Dim 128%"},              // a flagged percent above 100 is 100
  };
  for (const auto& c : cases) {
    // The fixture lives through the whole loop, so the lines are cleared for each case, while the
    // queue keeps growing for the count after the loop.
    translator.lines.clear();
    Run(c.text);
    EXPECT_THAT(translator.lines, ElementsAre(c.line)) << c.text;
  }
  // Each line's request goes to the caller's sink, as the caller's own line would.
  EXPECT_EQ(queue.queued.size(), std::size(cases));
  EXPECT_EQ(levels.rows[0][A1], 80);
}

TEST_F(AdjustDimTest, WithoutDimToTheLineIsTranslatedOnceForTheCaller) {
  Run("A1 Dim 050%", 2);
  // In the journal t is the type and a is bAdjust. No "Level Adjust" entry is expected, as there
  // is no target to work out.
  EXPECT_THAT(journal.entries, ElementsAre("translate t2 a1: A1 Dim 050%", "queue: 67"))
      << "its request goes to the caller's sink";
}

TEST_F(AdjustDimTest, KeepsTheTypeAndQueuesOnItsThreadsPath) {
  Seed(0, A1, 80);
  Seed(2, A1, 30);
  Run("A1 Dim To 30", 0, QueuePath::kEngine);
  // With() strips the prefix it is given, so this entry stands for "queue-engine: 67" in the
  // journal.
  EXPECT_THAT(journal.With("queue"), ElementsAre("-engine: 67"));

  journal.entries.clear();
  // Replaces the fixture's fill so that the outcome depends on the type: the empty queue below
  // shows that type 2 reached the translator and that kCmdNone kept the line out.
  translator.fill = [](const std::string&, char chType) {
    return std::uint8_t(chType == 2 ? hestara::kCmdNone : hestara::kCmdDim);
  };
  Seed(0, A1, 80);
  Run("A1 Dim To 30", 2);
  EXPECT_THAT(journal.With("translate "), ElementsAre("t2 a1: A1 Dim 050%, Delay 000"));
  EXPECT_TRUE(journal.With("queue").empty()) << "a line that leaves no request is not queued";
}

}  // namespace
}  // namespace gantrel

namespace gantrel {
namespace {

// The older bridge has no string-table entries for the generated lines and
// uses hestara::kDimToFormats: the same texts as this program's table.
TEST(DimToFormatsTest, TheTableHoldsTheSharedTexts) {
  // Compared field by field, so a failure names the text that differs; a field added to
  // DimToFormats needs its own line here.
  const hestara::DimToFormats fromTable = DimToFormatsOf(hestara::GantrelStringTable());
  EXPECT_EQ(fromTable.onFormat, hestara::kDimToFormats.onFormat);
  EXPECT_EQ(fromTable.dimWord, hestara::kDimToFormats.dimWord);
  EXPECT_EQ(fromTable.brightWord, hestara::kDimToFormats.brightWord);
  EXPECT_EQ(fromTable.neutralDelay, hestara::kDimToFormats.neutralDelay);
  EXPECT_EQ(fromTable.extendedPreset, hestara::kDimToFormats.extendedPreset);
}

}  // namespace
}  // namespace gantrel
