// The simulated power line: modules following the bridge's transmissions,
// two-way modules answering, stored macros run by the interface.
#include <gmock/gmock.h>

#include "hestara/protocol/codes.h"
#include "tests/sim/core_fixture.h"
#include "simulator/frame.h"
#include "simulator/powerline_text.h"

namespace rv22t::testing {
namespace {

using ::testing::HasSubstr;

// Drives the simulator core from its two inputs: chunks the bridge sends through Handshake, and
// power-line traffic given as text to HearPowerline. Both reach the same modules, so most tests
// set up modules, feed one input and read the levels back. Heard traffic and module answers come
// up as an upload, which needs the poll 0x5A to be answered with 0xC3 first, while the bridge's
// own transmissions are not uploaded. The last tests check the text parser alone, without a core.
TEST_F(CoreTest, OnFromTheBridgeSwitchesTheLampAndDimLowersIt) {
  core.SetModule(kA1, ModuleKind::kLamp, 0);
  Handshake({0x04, 0x66}, 0x6A);
  EXPECT_EQ(LevelOf(kA1), 0) << "an address alone changes nothing";
  Handshake({0x06, 0x62}, 0x68);
  EXPECT_EQ(LevelOf(kA1), 100);

  // Dim 40 %: 9 steps in bits 7..3 of the function header.
  const std::uint8_t header = static_cast<std::uint8_t>(StepsOfPercent(40) << 3 | 0x06);
  // 9 << 3 is 0x48, and with 0x06 in the low bits this gives 0x4E. The assertion stops the test
  // here if the step conversion changes, because the chunk and its checksum below depend on it.
  ASSERT_EQ(header, 0x4E);
  Handshake({0x04, 0x66}, 0x6A);
  Handshake({header, 0x64}, static_cast<std::uint8_t>(header + 0x64));
  EXPECT_EQ(LevelOf(kA1), 100 - PercentOfSteps(9));
  EXPECT_LT(LevelOf(kA1), 100);
  EXPECT_GT(LevelOf(kA1), 0);
}

TEST_F(CoreTest, ReadyComesOnlyAfterThePowerLineTime) {
  // A separate core with 400 ms of power-line time per transmission. It shares the fixture's
  // clock, so the lambdas below feed and tick it directly instead of using the fixture's helpers,
  // which talk to the other core.
  Rv22tCore slow{time, CoreTiming{.powerlineMicros = 400'000}, {}};
  slow.SetModule(kA1, ModuleKind::kLamp, 0);
  auto send = [&](const Bytes& bytes) {
    for (auto b : bytes) slow.Receive(b);
    return slow.TakeOutput();
  };
  auto wait = [&](int ms) {
    // The clock counts microseconds. Widening before the multiplication keeps long waits from
    // overflowing an int.
    time.now += std::int64_t{ms} * 1000;
    slow.Tick();
    return slow.TakeOutput();
  };
  EXPECT_EQ(send({0x04, 0x66}), Bytes{0x6A});
  EXPECT_EQ(send({0x00}), Bytes{}) << "on the power line";
  EXPECT_EQ(wait(400), Bytes{0x55});
  EXPECT_EQ(send({0x06, 0x62}), Bytes{0x68});
  EXPECT_EQ(send({0x00}), Bytes{});
  EXPECT_EQ(wait(399), Bytes{});
  // The module must not change while the frame is still on the line. One millisecond later the
  // level and the 0x55 arrive together, so a bridge that has seen ready can rely on the command
  // having taken effect.
  EXPECT_EQ(slow.Line().ModuleAt(kA1)->level, 0);
  EXPECT_EQ(wait(1), Bytes{0x55});
  EXPECT_EQ(slow.Line().ModuleAt(kA1)->level, 100);
}

// What each function does to a lamp at 60, an appliance that is on, and a
// lamp of another house, when A1 and A2 are addressed first.
struct FunctionCase {
  const char* text;
  // Levels expected afterwards. A3 is in house A but not addressed, so only house-wide functions
  // may change it; B1 must keep its 60 in every row.
  int lampA1, applianceA2, lampA3, lampB1;
};

// GoogleTest finds this by argument-dependent lookup and prints the command text for a failing
// case instead of the raw bytes of the struct.
void PrintTo(const FunctionCase& c, std::ostream* os) { *os << c.text; }

class FunctionTest : public CoreTest, public ::testing::WithParamInterface<FunctionCase> {};

TEST_P(FunctionTest, ModulesFollowTheFunction) {
  core.SetModule(kA1, ModuleKind::kLamp, 60);
  core.SetModule(kA2, ModuleKind::kAppliance, 100);
  core.SetModule(kA3, ModuleKind::kLamp, 60);  // not addressed
  core.SetModule(kB1, ModuleKind::kLamp, 60);
  // HearPowerline returns an error text, empty when the command was accepted. The test stops on an
  // error, since unchanged levels would otherwise look like a correct result in the last row.
  ASSERT_EQ(core.HearPowerline(GetParam().text), "");
  EXPECT_EQ(LevelOf(kA1), GetParam().lampA1);
  EXPECT_EQ(LevelOf(kA2), GetParam().applianceA2);
  EXPECT_EQ(LevelOf(kA3), GetParam().lampA3);
  EXPECT_EQ(LevelOf(kB1), GetParam().lampB1);
}

// On leaves a lamp that is already lit at its 60. Dim and Bright work in whole steps, so 20
// percent moves the lamp by 21, to 39 or 81, and Bright stops at 100. The appliance ignores
// dimming and All Lights Off, but not All Units Off.
INSTANTIATE_TEST_SUITE_P(Functions, FunctionTest,
                         ::testing::Values(FunctionCase{"A1,A2 Off", 0, 0, 60, 60},
                                           FunctionCase{"A1,A2 On", 60, 100, 60, 60},
                                           FunctionCase{"A1,A2 Dim 20", 39, 100, 60, 60},
                                           FunctionCase{"A1,A2 Bright 20", 81, 100, 60, 60},
                                           FunctionCase{"A1,A2 Bright 100", 100, 100, 60, 60},
                                           FunctionCase{"A All Lights Off", 0, 100, 0, 60},
                                           FunctionCase{"A All Units Off", 0, 0, 0, 60},
                                           FunctionCase{"A1,A2", 60, 100, 60, 60}));

// Addresses add up until a function arrives, so A On reaches both lamps. The function closes the
// set without clearing it at once; the next address replaces it, which is why A Off then reaches
// A2 alone.
TEST_F(CoreTest, FirstAddressAfterAFunctionStartsANewSet) {
  core.SetModule(kA1, ModuleKind::kLamp, 0);
  core.SetModule(kA2, ModuleKind::kLamp, 0);
  core.HearPowerline("A1");
  core.HearPowerline("A2");
  core.HearPowerline("A On");
  EXPECT_EQ(LevelOf(kA1), 100);
  EXPECT_EQ(LevelOf(kA2), 100);
  core.HearPowerline("A2");
  core.HearPowerline("A Off");
  EXPECT_EQ(LevelOf(kA1), 100);
  EXPECT_EQ(LevelOf(kA2), 0);
}

TEST_F(CoreTest, HeardTrafficIsUploadedWithItsMask) {
  core.HearPowerline("A1 Dim 50");
  EXPECT_EQ(core.TakeOutput(), Bytes{0x5A});
  // Mask 02: the second data byte is a function; Dim carries its amount.
  EXPECT_EQ(Send({0xC3}), (Bytes{0x04, 0x02, 0x66, 0x64, AmountOfSteps(StepsOfPercent(50))}));
}

TEST_F(CoreTest, LongTrafficIsSplitSoEveryByteHasAMaskBit) {
  core.HearPowerline("A1,A2,A3,A4,A5,A6,A7 On");  // 8 bytes
  core.HearPowerline("B1");
  EXPECT_EQ(core.TakeOutput(), Bytes{0x5A});
  // Seven addresses and one function use up all eight mask bits. The function is data byte 7,
  // hence mask 0x80, and the length is 9 with the mask included. B1 has no bit left and waits for
  // an upload of its own.
  EXPECT_EQ(Send({0xC3}), (Bytes{0x09, 0x80, 0x66, 0x6E, 0x62, 0x6A, 0x61, 0x69, 0x65, 0x62}));
  EXPECT_EQ(Upload(), (Bytes{0x02, 0x00, 0xE6}));
}

TEST_F(CoreTest, TwoWayModuleAnswersAStatusRequestWithAnUpload) {
  core.SetModule(kA1, ModuleKind::kTwoWay, 50);
  // Extended code to A1 (unit code 6): data 00, command 37.
  Handshake({0x07, 0x67, 0x06, 0x00, 0x37}, 0xAB);
  // Report: command 38, level 50 % = 31 on the extended scale, bit 7 (load on).
  EXPECT_EQ(Upload(), (Bytes{0x05, 0x01, 0x67, 0x06, 0x9F, 0x38}));
}

// The acknowledgement repeats the preset's own data and command, 1F 31, rather than sending a
// status report with command 38. Data 0x1F is 31, which becomes level 50.
TEST_F(CoreTest, TwoWayModuleTakesAPresetAndAcknowledgesIt) {
  core.SetModule(kA1, ModuleKind::kTwoWay, 0);
  Handshake({0x07, 0x67, 0x06, 0x1F, 0x31}, 0xC4);
  EXPECT_EQ(LevelOf(kA1), 50);
  EXPECT_EQ(Upload(), (Bytes{0x05, 0x01, 0x67, 0x06, 0x1F, 0x31}));
}

TEST_F(CoreTest, TwoWayModuleAnswersTheStatusRequestFunction) {
  core.SetModule(kA1, ModuleKind::kTwoWay, 50);
  core.SetModule(kA2, ModuleKind::kTwoWay, 0);  // not addressed
  core.SetModule(kA3, ModuleKind::kLamp, 50);   // addressed, but one-way
  Handshake({0x04, 0x66}, 0x6A);
  Handshake({0x04, 0x62}, 0x66);
  // 0x6F is function 15 for house A. It goes to the whole address set, A1 and A3, but only A1 is
  // both addressed and two-way, so exactly one answer comes up.
  Handshake({0x06, 0x6F}, 0x75);
  EXPECT_EQ(Upload(), (Bytes{0x03, 0x02, 0x66, 0x6D})) << "A1, A Status On";
}

TEST_F(CoreTest, LampAndApplianceIgnoreExtendedCodes) {
  core.SetModule(kA1, ModuleKind::kLamp, 50);
  // The chunk itself is still acknowledged as usual, because the handshake does not depend on
  // whether a module understands the code.
  Handshake({0x07, 0x67, 0x06, 0x00, 0x37}, 0xAB);
  EXPECT_EQ(Wait(1000), Bytes{});
}

TEST_F(CoreTest, StatusRequestHeardFromARemoteIsUploadedWithTheReport) {
  core.SetModule(kA1, ModuleKind::kTwoWay, 0);
  ASSERT_EQ(core.HearPowerline("A1 Extended Code 1F37"), "");
  EXPECT_EQ(core.TakeOutput(), Bytes{0x5A});
  // Unlike a request sent by the bridge, a heard one is uploaded too, in the same upload as its
  // answer. Each extended code takes four bytes, so the functions stand at indexes 0 and 4 and the
  // mask is 0x11. The report's data is 00, as the module is at 0 with no load.
  EXPECT_EQ(Send({0xC3}), (Bytes{0x09, 0x11, 0x67, 0x06, 0x1F, 0x37, 0x67, 0x06, 0x00, 0x38}));
}

TEST_F(CoreTest, HailRequestIsAnsweredByAHouseThatAcknowledges) {
  core.SetHailAck(0x6, true);  // house A
  Handshake({0x06, 0x68}, 0x6E);
  // The answer is a lone function byte without an address, so its mask bit is bit 0.
  EXPECT_EQ(Upload(), (Bytes{0x02, 0x01, 0x69}));
  Handshake({0x06, 0xE8}, 0xEE);  // house B: nobody answers
  EXPECT_EQ(Wait(1000), Bytes{});
}

TEST_F(CoreTest, StoredMacroRunsWhenItsTriggerIsHeardAndTheNoticeFollows) {
  core.SetModule(kA1, ModuleKind::kLamp, 0);
  core.SetModule(kA2, ModuleKind::kLamp, 0);
  core.SetModule(kA3, ModuleKind::kLamp, 80);
  // Initiator table at 0x0100: A1 On -> macro 0x0040. The macro: A2 On
  // (unit code 14), then A3 Dim with image dim byte 5.
  StoreBlock(0x0000, {0x01, 0x00});
  // The second byte counts the elements. Each begins with house and function, then a 16-bit unit
  // map with the high byte first: 0x4000 is bit 14, A2, and 0x0004 is bit 2, A3. The Dim element
  // has one byte more for its amount.
  StoreBlock(0x0040, {0x00, 0x02, 0x62, 0x40, 0x00, 0x64, 0x00, 0x04, 0x05});
  StoreBlock(0x0100, {0x66, 0x80, 0x40, 0xFF, 0xFF});
  EXPECT_EQ(Wait(100), Bytes{}) << "the bridge's own transmissions start no upload";

  ASSERT_EQ(core.HearPowerline("A1 On"), "");
  EXPECT_EQ(LevelOf(kA1), 100);
  EXPECT_EQ(LevelOf(kA2), 100) << "the macro's first element";
  EXPECT_EQ(LevelOf(kA3), 80 - PercentOfSteps(5));
  EXPECT_EQ(core.TakeOutput(), Bytes{0x5A});
  EXPECT_EQ(Send({0xC3}), (Bytes{0x03, 0x02, 0x66, 0x62})) << "the trigger, not the macro";
  // The notice carries the macro's address, 0x0040, and comes only once the upload of the trigger
  // is done.
  EXPECT_EQ(Wait(100), (Bytes{0x5B, 0x00, 0x40}));
  EXPECT_TRUE(Noted("macro at 0040 runs (trigger A1 On)"));
}

TEST_F(CoreTest, MacroTriggerNeedsTheStoredFunction) {
  core.SetModule(kA2, ModuleKind::kLamp, 0);
  StoreBlock(0x0000, {0x01, 0x00});
  StoreBlock(0x0040, {0x00, 0x01, 0x62, 0x40, 0x00});
  StoreBlock(0x0100, {0x66, 0x80, 0x40, 0xFF, 0xFF});  // A1 On only
  core.HearPowerline("A1 Off");
  EXPECT_EQ(Upload(), (Bytes{0x03, 0x02, 0x66, 0x63}));
  EXPECT_EQ(Wait(1000), Bytes{});
  EXPECT_EQ(LevelOf(kA2), 0);
}

TEST_F(CoreTest, EmptyMemoryRunsNoMacro) {
  // All zero: no initiator table (an entry of zeros would name M13 Off).
  core.HearPowerline("M13 Off");
  EXPECT_EQ(core.TakeOutput(), Bytes{0x5A});
  // Takes the heard command off the queue, so that anything sent in the following second could
  // only come from a macro.
  Send({0xC3});
  EXPECT_EQ(Wait(1000), Bytes{});
}

// The text forms of the powerline command.
struct TextCase {
  const char* text;
  std::vector<Frame> frames;
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << c.text; }

class PowerlineTextTest : public ::testing::TestWithParam<TextCase> {};

// Compares complete frame lists, so the order of frames and the dim steps count as well as the
// codes.
TEST_P(PowerlineTextTest, BecomesTheseFrames) {
  const auto parsed = ParsePowerlineText(GetParam().text);
  EXPECT_EQ(parsed.error, "");
  EXPECT_EQ(parsed.frames, GetParam().frames);
}

using F = Frame;
// Frames hold line codes, not letters and numbers: house A is 6, B is 14, and unit 1 is 6. A
// function reaches one house only, so a list that spans two houses repeats it after each house's
// address. In the preset dim the function's first field is 8, not house A's 6, because it carries
// part of the level.
INSTANTIATE_TEST_SUITE_P(
    Forms, PowerlineTextTest,
    ::testing::Values(TextCase{"A1 On", {F::Address(6, 6), F::Function(6, 2)}},
                      TextCase{"a1 on", {F::Address(6, 6), F::Function(6, 2)}},
                      TextCase{"A1,A3 Off", {F::Address(6, 6), F::Address(6, 2), F::Function(6, 3)}},
                      TextCase{"A1, B2 Off",
                               {F::Address(6, 6), F::Function(6, 3), F::Address(14, 14), F::Function(14, 3)}},
                      TextCase{"A1", {F::Address(6, 6)}},
                      TextCase{"A On", {F::Function(6, 2)}},
                      TextCase{"P16 All Lights Off", {F::Address(12, 12), F::Function(12, 6)}},
                      TextCase{"A1 Dim 40", {F::Address(6, 6), F::Function(6, 4, 9)}},
                      TextCase{"A1 Bright 100%", {F::Address(6, 6), F::Function(6, 5, 20)}},
                      TextCase{"A1 Extended Code 1F37", {F::Extended(6, 6, 0x1F, 0x37)}},
                      TextCase{"C Status Request", {F::Function(2, 15)}},
                      TextCase{"A1 Preset Dim 17", {F::Address(6, 6), F::Function(8, 11)}}));

// A refused text must also yield no frames, so that a caller never transmits the valid beginning
// of a bad command. The list covers units outside 1 to 16, percentages above 100, preset levels
// above 31, missing amounts and trailing words.
TEST(PowerlineTextErrors, AreRefusedWithAReason) {
  for (const char* bad : {"", "Z1 On", "A17 On", "A0 On", "A1 Dimm", "A1 Dim", "A1 Dim 101", "A On extra",
                          "A", "A Extended Code 1F37", "A1 Extended Code", "A1 Preset Dim 32", "A,B On", "A1;On"}) {
    const auto parsed = ParsePowerlineText(bad);
    EXPECT_NE(parsed.error, "") << bad;
    EXPECT_TRUE(parsed.frames.empty()) << bad;
  }
}

}  // namespace
}  // namespace rv22t::testing
