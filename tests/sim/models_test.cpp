// The older interface models and the reflecting line: what each model
// answers to the bytes the bridge sends.
#include <gmock/gmock.h>

#include <string>

#include "simulator/control_commands.h"
#include "tests/sim/core_fixture.h"

namespace rv22t::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Compares how the three interface models answer bridge bytes. A table runs single exchanges
// through one parameterised test, while separate tests carry handshakes on into the clock, state
// line, status reply and power-fail handling. Tests pick a model with SetModel, send bytes through
// the fixture and check the answer, the notes or the core's state. The builders make whole
// messages, and SumWithoutFirst supplies the checksum the interface must return for them.
Bytes Clock7B(std::uint8_t moduleCode) { return {0x7B, 0x1E, 0x69, 0x06, 0x1F, 0x04, 0x20, moduleCode}; }

// Byte i holds i * 7 cut to eight bits, so the data starts 07 0e 15. The values after the header
// all differ, which makes a shifted or misplaced byte visible.
Bytes InstantMacro() {
  Bytes block(kInstantMacroSize, 0);
  block[0] = 0xFB;
  for (int i = 1; i < kInstantMacroSize; ++i) block[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i * 7);
  return block;
}

// The header takes no part in the checksum, and the sum wraps at 256. For Clock7B(0x66) the six
// bytes after the header add up to 0xD0; adding 0x66 gives 0x136, so the result is 0x36.
std::uint8_t SumWithoutFirst(const Bytes& b) {
  unsigned sum = 0;
  for (std::size_t i = 1; i < b.size(); ++i) sum += b[i];
  return static_cast<std::uint8_t>(sum);
}

// One exchange: the bridge sends these bytes; the answer the model gives.
struct Answer {
  const char* name;
  Model model;
  Bytes sent;
  std::size_t answerSize;   // bytes answered in all
  int checksum;             // the one byte answered, or -1 for any
  const char* note;         // a trace note the interface writes, or ""
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name instead of a dump
// of the struct's bytes.
void PrintTo(const Answer& a, std::ostream* os) { *os << a.name; }

class ModelAnswers : public CoreTest, public ::testing::WithParamInterface<Answer> {};

TEST_P(ModelAnswers, AnswerAndTrace) {
  const Answer& a = GetParam();
  core.SetModel(a.model);
  const auto answer = Send(a.sent);
  EXPECT_EQ(answer.size(), a.answerSize) << ::testing::PrintToString(answer);
  // The size check above does not stop the test, so this guard keeps answer[0] from being read
  // when nothing came back. Rows with -1 check the size alone.
  if (a.checksum >= 0 && answer.size() == 1) {
    EXPECT_EQ(answer[0], a.checksum);
  }
  if (*a.note) {
    EXPECT_TRUE(Noted(a.note)) << a.note;
  }
}

// Each name becomes part of a test name, so it must be unique and use only letters, digits and
// underscores. Checksums written as numbers are wrapped sums: 0xA0 + 0xF0 = 0x190 gives 0x90, and
// 18 * 0xFB = 0x11A6 gives 0xA6. The same 19 bytes get an answer from the RP20T but none from the
// RV20T, which still waits for the rest of a 43-byte block.
INSTANTIATE_TEST_SUITE_P(
    Headers, ModelAnswers,
    ::testing::Values(
        Answer{"rv22t_status_request", Model::kRV22T, {0x8B}, 14, -1, "status reply sent"},
        Answer{"rv22t_ignores_6b", Model::kRV22T, {0x6B}, 0, -1, "ignored unexpected byte 6B"},
        Answer{"rp20t_status_request", Model::kRP20T, {0x6B}, 14, -1, "status reply sent"},
        Answer{"rp20t_ignores_8b", Model::kRP20T, {0x8B}, 0, -1, "ignored unexpected byte 8B"},
        Answer{"rv20t_has_no_status_request_8b", Model::kRV20T, {0x8B}, 0, -1, "ignored unexpected byte 8B"},
        Answer{"rv20t_has_no_status_request_6b", Model::kRV20T, {0x6B}, 0, -1, "ignored unexpected byte 6B"},
        Answer{"rp20t_clock_is_eight_bytes", Model::kRP20T, Clock7B(0x66), 1, SumWithoutFirst(Clock7B(0x66)), ""},
        Answer{"rp20t_ignores_9b", Model::kRP20T, {0x9B}, 0, -1, "ignored unexpected byte 9B"},
        Answer{"rv22t_ignores_7b", Model::kRV22T, {0x7B}, 0, -1, "ignored unexpected byte 7B"},
        Answer{"rp20t_wakeup_timer", Model::kRP20T, {0xCB, 0, 0, 0, 0, 0xA0, 0xF0}, 1, 0x90, ""},
        Answer{"rv22t_ignores_cb", Model::kRV22T, {0xCB}, 0, -1, "ignored unexpected byte CB"},
        Answer{"rp20t_suspend_without_handshake", Model::kRP20T, {0xBB}, 0, -1, "peripherals suspended"},
        Answer{"rp20t_resume_without_handshake", Model::kRP20T, {0xAB}, 0, -1, "peripherals resumed"},
        Answer{"rv22t_ignores_bb", Model::kRV22T, {0xBB}, 0, -1, "ignored unexpected byte BB"},
        Answer{"rv20t_instant_macro_is_43_bytes", Model::kRV20T, InstantMacro(), 1, SumWithoutFirst(InstantMacro()),
               ""},
        Answer{"rv20t_memory_block_of_19_is_incomplete", Model::kRV20T, Bytes(19, 0xFB), 0, -1, ""},
        Answer{"rp20t_memory_block", Model::kRP20T, Bytes(19, 0xFB), 1, (18 * 0xFB) & 0xFF, ""},
        Answer{"rv20t_clock", Model::kRV20T, {0x9B, 0x1E, 0x69, 0x06, 0x1F, 0x04, 0x20}, 1, 0xD0, ""}),
    [](const ::testing::TestParamInfo<Answer>& info) { return std::string(info.param.name); });

TEST_F(CoreTest, Rp20tClockSetsTheClockAndKeepsTheModuleCode) {
  core.SetModel(Model::kRP20T);
  EXPECT_THAT(core.StateLine(), HasSubstr("module_code=-"));
  const auto message = Clock7B(0x6E);  // A2
  Handshake(message, SumWithoutFirst(message));
  ASSERT_TRUE(core.CurrentClock().set);
  EXPECT_EQ(core.CurrentClock().hour, 13);
  EXPECT_EQ(core.HouseCode(), 0x2) << "the seventh byte's house, as the RV22T";
  // The eighth byte is kept apart from the house code: 0x20 in the seventh byte gives house 0x2,
  // while 0x6E is stored whole and shown as A2.
  EXPECT_EQ(core.ModuleCode(), std::optional<std::uint8_t>(0x6E));
  EXPECT_THAT(core.StateLine(), HasSubstr("model=RP20T"));
  EXPECT_THAT(core.StateLine(), HasSubstr("module_code=A2"));
}

TEST_F(CoreTest, Rp20tWakeupTimerAndPeripheralsShowInTheState) {
  core.SetModel(Model::kRP20T);
  Handshake({0xCB, 0, 0, 0, 0, 0xA0, 0xF0}, 0x90);
  EXPECT_THAT(core.StateLine(), HasSubstr("wakeup=00000000a0f0"));
  EXPECT_THAT(core.StateLine(), HasSubstr("peripherals=on"));
  // Neither 0xBB nor 0xAB is answered, so the effect can only be seen in the core's state.
  EXPECT_EQ(Send({0xBB}), Bytes{});
  EXPECT_THAT(core.StateLine(), HasSubstr("peripherals=suspended"));
  EXPECT_EQ(Send({0xAB}), Bytes{});
  EXPECT_TRUE(!core.PeripheralsSuspended());
}

// A module's bit number is its unit code. On is bits 6, 14 and 2: 0x0040 + 0x4000 + 0x0004 =
// 0x4044. The appliance at bit 6 is not dimmed, which leaves 0x4004. The RV22T sends each bitmap
// low byte first.
TEST_F(CoreTest, StatusReplyLayoutOfTheOlderModels) {
  core.SetModule(kA1, ModuleKind::kAppliance, 100);  // unit code 6: on
  core.SetModule(kA2, ModuleKind::kLamp, 50);        // unit code 14: on and dimmed
  core.SetModule(kA3, ModuleKind::kLamp, 30);        // unit code 2: on and dimmed
  // on 0x4044, dim 0x4004
  auto reply = Send({0x8B});
  ASSERT_EQ(reply.size(), 14u);
  EXPECT_EQ(Bytes(reply.begin() + 10, reply.end()), (Bytes{0x44, 0x40, 0x04, 0x40}));
  Send({0x00});

  // The modules survive the change of model, so the same bitmaps are expected in the other layout.
  // They start one byte later in a reply of equal length, which leaves no room for the dim
  // bitmap's high byte 0x40.
  core.SetModel(Model::kRP20T);
  reply = Send({0x6B});
  ASSERT_EQ(reply.size(), 14u);
  EXPECT_EQ(Bytes(reply.begin() + 10, reply.end()), (Bytes{0x00, 0x44, 0x40, 0x04}))
      << "on bitmap at 11-12, the dim bitmap's low byte at 13";
}

TEST_F(CoreTest, Rv20tStoresTheInstantMacro) {
  core.SetModel(Model::kRV20T);
  const auto block = InstantMacro();
  Handshake(block, SumWithoutFirst(block));
  EXPECT_EQ(core.InstantMacro()[0], 7);
  // The stored macro leaves out the header, so index 41 holds block byte 42: 42 * 7 = 294, cut to
  // 38.
  EXPECT_EQ(core.InstantMacro()[41], static_cast<std::uint8_t>(42 * 7));
  EXPECT_THAT(core.StateLine(), HasSubstr("instant_macro=070e15"));
  EXPECT_THAT(core.MemoryHex(), Not(HasSubstr("07"))) << "the instant macro is not a memory block";
}

TEST_F(CoreTest, TimeRequestByModel) {
  struct Case {
    Model model;
    std::uint8_t request;
  };
  for (const Case c : {Case{Model::kRV22T, 0xA5}, Case{Model::kRV20T, 0xA5}, Case{Model::kRP20T, 0xA6}}) {
    // Each model gets its own core, so no power-fail state carries over from the case before. The
    // fixture's Wait ticks only its own core, hence the clock step and Tick by hand below.
    Rv22tCore fresh{time, CoreTiming{}, {}};
    fresh.SetModel(c.model);
    fresh.PowerFail();
    time.now += 100'000;
    fresh.Tick();
    EXPECT_EQ(fresh.TakeOutput(), Bytes{c.request}) << ModelName(c.model);
  }
}

TEST_F(CoreTest, Rp20tPowerFailEndsWithItsClockAndRv20tWithTheInstantMacro) {
  core.SetModel(Model::kRP20T);
  core.PowerFail();
  EXPECT_EQ(Wait(100), Bytes{0xA6});
  Handshake(Clock7B(0x66), SumWithoutFirst(Clock7B(0x66)));
  EXPECT_FALSE(core.WaitingForTime());

  core.SetModel(Model::kRV20T);
  core.PowerFail();
  // Wait moves the clock in one jump and ticks once; a single request byte is expected even after
  // 4000 ms.
  EXPECT_EQ(Wait(4000), Bytes{0xA5});
  // No clock is sent in this half: the acknowledged macro alone ends the wait for the time.
  Handshake(InstantMacro(), SumWithoutFirst(InstantMacro()));
  EXPECT_FALSE(core.WaitingForTime());
}

TEST_F(CoreTest, ReflectingLineEchoesEveryByteBeforeTheAnswer) {
  core.SetReflect(true);
  // Both received bytes come back first, then the checksum 0x6A.
  EXPECT_EQ(Send({0x04, 0x66}), (Bytes{0x04, 0x66, 0x6A}));
  EXPECT_EQ(Send({0x00}), (Bytes{0x00, 0x55}));
  ASSERT_EQ(core.HearPowerline("A1 On"), "");
  // The poll stands alone because only bytes from the bridge are echoed, not those the interface
  // sends itself.
  EXPECT_EQ(Wait(100), Bytes{0x5A});
  EXPECT_EQ(Send({0xC3}), (Bytes{0xC3, 0x03, 0x02, 0x66, 0x62})) << "the echo, then the upload";
  EXPECT_THAT(core.StateLine(), HasSubstr("reflect=on"));
}

TEST(ModelNames, ParseAnyCaseAndRefuseOthers) {
  EXPECT_EQ(ParseModel("RV22T"), Model::kRV22T);
  EXPECT_EQ(ParseModel("rp20t"), Model::kRP20T);
  EXPECT_EQ(ParseModel("Rv20T"), Model::kRV20T);
  EXPECT_FALSE(ParseModel("RV21T"));
  EXPECT_FALSE(ParseModel(""));
  // Every name ModelName gives must parse back to the same model.
  for (Model m : {Model::kRV22T, Model::kRV20T, Model::kRP20T}) EXPECT_EQ(ParseModel(ModelName(m)), m);
}

}  // namespace
}  // namespace rv22t::testing
