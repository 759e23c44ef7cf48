// The control language of the simulator.
#include <gmock/gmock.h>

#include "tests/sim/core_fixture.h"
#include "tests/sim/trace_check.h"
#include "simulator/control_commands.h"
#include "simulator/trace_format.h"

namespace rv22t::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Puts command lines through ExecuteControl on the fixture's core and checks the reply text, then
// the effect on levels, flags, output bytes or the state line. The long command test keeps one
// core for its whole sequence, so bytes produced by one step must be taken before the next
// comparison. The last two tests need no core: they pin the hex, address and trace line formats.
class ControlTest : public CoreTest {
 protected:
  std::string Run(const std::string& line) { return ExecuteControl(core, line).reply; }
};

TEST_F(ControlTest, CommandsActOnTheInterface) {
  EXPECT_EQ(Run("module A1 lamp"), "ok");
  EXPECT_EQ(Run("module a2 twoway 40"), "ok");
  EXPECT_EQ(Run("MODULE B1 appliance 1"), "ok");
  EXPECT_EQ(LevelOf(kA2), 40);
  EXPECT_EQ(LevelOf(kB1), 100);
  EXPECT_EQ(Run("module B1 none"), "ok");
  EXPECT_EQ(LevelOf(kB1), -1);

  // The poll byte 0x5A is there without any Wait. Answering it with 0xC3 fetches the pending
  // upload, so it cannot mix with the output of later steps; the bytes returned are dropped here.
  EXPECT_EQ(Run("powerline A1 On"), "ok");
  EXPECT_EQ(LevelOf(kA1), 100);
  EXPECT_EQ(core.TakeOutput(), Bytes{0x5A});
  Send({0xC3});

  EXPECT_EQ(Run("battery low"), "ok");
  EXPECT_TRUE(core.BatteryLow());
  EXPECT_EQ(Run("battery ok"), "ok");
  EXPECT_FALSE(core.BatteryLow());

  EXPECT_EQ(Run("hail-ack C"), "ok");
  EXPECT_TRUE(core.Line().HailAck(0x2));
  EXPECT_EQ(Run("hail-ack c off"), "ok");
  EXPECT_FALSE(core.Line().HailAck(0x2));

  EXPECT_EQ(Run("fault noise 12 34"), "ok");
  EXPECT_EQ(core.TakeOutput(), (Bytes{0x12, 0x34}));
  // The true sum is 0x04 + 0x66 = 0x6A, so the answer 0x6B shows the fault adding 1.
  EXPECT_EQ(Run("fault checksum 1"), "ok");
  EXPECT_EQ(Send({0x04, 0x66}), Bytes{0x6B});
  EXPECT_EQ(Run("fault clear"), "ok");

  // The exchange above never got its 0x00, so time passes and its output is dropped before the
  // next exact comparison.
  Wait(3000);
  EXPECT_EQ(Run("macro 00 40"), "ok");
  EXPECT_EQ(core.TakeOutput(), (Bytes{0x5B, 0x00, 0x40}));
  Wait(100);
  EXPECT_EQ(Run("upload 0266 62"), "ok");
  EXPECT_EQ(core.TakeOutput(), Bytes{0x5A});
  // The leading 0x03 counts the three data bytes that follow.
  EXPECT_EQ(Send({0xC3}), (Bytes{0x03, 0x02, 0x66, 0x62}));
  Wait(100);
  EXPECT_EQ(Run("powerfail"), "ok");
  EXPECT_EQ(core.TakeOutput(), Bytes{0xA5});
}

TEST_F(ControlTest, StateAndMemoryAreOneLineEach) {
  Run("module A1 lamp 30");
  const auto state = Run("state");
  EXPECT_THAT(state, StartsWith("ok clock=unset house=A "));
  EXPECT_THAT(state, HasSubstr(" A1=lamp:30"));
  StoreBlock(0x0000, {0xAB, 0xCD});
  const auto memory = Run("memory");
  // Three characters for "ok " and two hex digits for each of 1024 bytes.
  ASSERT_EQ(memory.size(), 3u + 2048u);
  EXPECT_THAT(memory, StartsWith("ok abcd0000"));
  EXPECT_EQ(memory.find_first_not_of("0123456789abcdef", 3), std::string::npos);
}

TEST_F(ControlTest, QuitIsAnsweredAndReported) {
  const auto r = ExecuteControl(core, "quit");
  EXPECT_THAT(r.reply, StartsWith("ok"));
  EXPECT_TRUE(r.quit);
  EXPECT_FALSE(ExecuteControl(core, "state").quit);
}

TEST_F(ControlTest, MalformedCommandsGetAnErrorAndChangeNothing) {
  // Snapshot for the comparison after the loop. The bad lines include values just past a limit,
  // such as unit 17 and level 101, and "module A1 none" where no module was placed.
  const auto before = core.StateLine();
  for (const char* bad :
       {"", "   ", "bogus", "powerline", "powerline Z9 On", "upload", "upload 0", "upload 0g", "macro 12",
        "macro 12 34 56", "fault", "fault checksum", "fault checksum -1", "fault checksum x", "fault silent 1 2",
        "fault noise", "fault noise 1", "fault other 1", "module", "module A1", "module Q1 lamp", "module A17 lamp",
        "module A1 toaster", "module A1 lamp 101", "module A1 lamp 5 6", "module A1 none", "battery",
        "battery empty", "hail-ack", "hail-ack Q", "hail-ack A maybe", "state now", "memory 1", "quit now",
        "powerfail 1"}) {
    EXPECT_THAT(Run(bad), StartsWith("error ")) << "'" << bad << "'";
  }
  EXPECT_EQ(core.StateLine(), before);
  EXPECT_EQ(core.TakeOutput(), Bytes{});
}

TEST(ControlParsers, HexBytesAndAddresses) {
  EXPECT_EQ(ParseHexBytes("0266 62"), (Bytes{0x02, 0x66, 0x62}));
  EXPECT_EQ(ParseHexBytes("aBcD"), (Bytes{0xAB, 0xCD}));
  EXPECT_EQ(ParseHexBytes(""), Bytes{});
  // Spaces may stand between whole bytes but not split one.
  EXPECT_FALSE(ParseHexBytes("0 266"));
  EXPECT_FALSE(ParseHexBytes("abc"));
  EXPECT_EQ(ParseAddress("A1"), 0);
  // P is house index 15 and unit 16 is index 15, so 15 * 16 + 15 = 255.
  EXPECT_EQ(ParseAddress("p16"), 255);
  EXPECT_FALSE(ParseAddress("A0"));
  EXPECT_FALSE(ParseAddress("A1x"));
  EXPECT_FALSE(ParseAddress("R1"));
}

TEST(TraceFormat, LinesHaveTheExactForm) {
  // Microseconds are padded to six digits: 12'000'005 is 12 seconds and 5 microseconds, giving
  // 12.000005.
  EXPECT_EQ(TraceByteLine(12'000'005, true, 0x0A), "12.000005 PC 0A");
  EXPECT_EQ(TraceByteLine(3'456'789'012, false, 0xC3), "3456.789012 IF C3");
  EXPECT_EQ(TraceNoteLine(1'500'000, "clock set"), "# 1.500000 clock set");
  EXPECT_TRUE(IsByteTraceLine("12.000005 PC 0A"));
  EXPECT_FALSE(IsByteTraceLine("12.00005 PC 0A"));
  EXPECT_FALSE(IsByteTraceLine("12.000005 PC 0a"));
  EXPECT_FALSE(IsByteTraceLine("12.000005 XX 0A"));
  EXPECT_TRUE(IsNoteTraceLine("# 1.500000 clock set"));
  EXPECT_FALSE(IsNoteTraceLine("# clock set"));
}

}  // namespace
}  // namespace rv22t::testing
