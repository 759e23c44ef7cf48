// The interface's byte protocol as the bridge sees it.
#include <gmock/gmock.h>

#include <functional>

#include "tests/sim/core_fixture.h"

namespace rv22t::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Checks the serial dialogue byte by byte against a simulated clock. The bridge sends a chunk, the
// interface answers with a checksum, the bridge confirms with 0x00, and only then is the chunk
// carried out and 0x55 returned. Between chunks the interface speaks for itself, with polls, macro
// notices and requests for the time, and these tests fix when it may do so and when it must hold
// back. Send returns whatever comes out at once, and Wait moves the clock and returns what that
// produced. Later tests inject faults and check that the exchange recovers.
TEST_F(CoreTest, OnForA1IsTwoChunksEachWithChecksumAcknowledgeAndReady) {
  EXPECT_EQ(Send({0x04, 0x66}), Bytes{0x6A});
  EXPECT_EQ(Send({0x00}), Bytes{0x55});
  EXPECT_EQ(Send({0x06, 0x62}), Bytes{0x68});
  EXPECT_EQ(Send({0x00}), Bytes{0x55});
  EXPECT_EQ(Wait(1000), Bytes{}) << "the bridge's own transmission is not uploaded";
}

TEST_F(CoreTest, ClockMessageChecksumLeavesOutTheFirstByteAndSetsTheClock) {
  // 13:45:30 on Tuesday, day 31, house C, no flags.
  EXPECT_EQ(Send({0x9B, 0x1E, 0x69, 0x06, 0x1F, 0x04, 0x20}), Bytes{0xD0});
  EXPECT_FALSE(core.CurrentClock().set) << "nothing is carried out before the acknowledge";
  EXPECT_EQ(Send({0x00}), Bytes{0x55});
  auto clock = core.CurrentClock();
  ASSERT_TRUE(clock.set);
  EXPECT_EQ(clock.hour, 13);
  EXPECT_EQ(clock.minute, 45);
  EXPECT_EQ(clock.second, 30);
  EXPECT_EQ(clock.dayOfYear, 31);
  EXPECT_EQ(clock.weekday, 2);
  EXPECT_EQ(core.HouseCode(), 0x2);  // C

  // 13:45:30 plus 10:14:30 is exactly 24:00:00, so the time, the day of the year and the weekday
  // must all roll over in the same step.
  Wait(10 * 60 * 60 * 1000 + 14 * 60 * 1000 + 30 * 1000);  // 10:14:30 later: past midnight
  clock = core.CurrentClock();
  EXPECT_EQ(clock.hour, 0);
  EXPECT_EQ(clock.minute, 0);
  EXPECT_EQ(clock.second, 0);
  EXPECT_EQ(clock.dayOfYear, 32);
  EXPECT_EQ(clock.weekday, 3);
}

TEST_F(CoreTest, ClockFlagsResetBatteryTimerAndAreKept) {
  core.SetBatteryLow(true);
  Wait(3 * 3600 * 1000);
  EXPECT_EQ(core.BatteryHours(), 3);
  // ChangeBattery: bit 1 of byte 6.
  Handshake({0x9B, 0x00, 0x00, 0x00, 0x00, 0x01, 0x62}, 0x63);
  EXPECT_EQ(core.ClockFlags(), 0x02);
  EXPECT_FALSE(core.BatteryLow());
  EXPECT_EQ(core.BatteryHours(), 0);
}

TEST_F(CoreTest, ClockMessageOutOfRangeIsAcknowledgedButNotTaken) {
  // The checksum is right, so the exchange ends normally and the bridge gets no sign of the
  // refusal. Only the trace tells of it, and the clock stays unset.
  Handshake({0x9B, 0x3C, 0x00, 0x00, 0x00, 0x01, 0x60}, 0x9D);  // 60 seconds
  EXPECT_FALSE(core.CurrentClock().set);
  EXPECT_TRUE(Noted("out of range"));
}

TEST_F(CoreTest, MemoryBlockChecksumLeavesOutFbAndStoresTheBlock) {
  Bytes chunk = {0xFB, 0x01, 0x10};
  for (int i = 0; i < 16; ++i) chunk.push_back(static_cast<std::uint8_t>(0xF0 + i));
  // The address bytes count towards the sum, but 0xFB does not. The total is 0xF89, and the cast
  // keeps the low byte, 0x89.
  unsigned sum = 0x01 + 0x10;
  for (int i = 0; i < 16; ++i) sum += 0xF0 + i;
  EXPECT_EQ(Send(chunk), Bytes{static_cast<std::uint8_t>(sum)});
  EXPECT_EQ(core.Memory().Bytes()[0x110], 0x00) << "stored only after the acknowledge";
  EXPECT_EQ(Send({0x00}), Bytes{0x55});
  for (int i = 0; i < 16; ++i) EXPECT_EQ(core.Memory().Bytes()[0x110 + i], 0xF0 + i);
  // The hex dump uses two characters per byte, so the offset doubles and 1024 bytes of memory give
  // 2048 characters.
  EXPECT_EQ(core.MemoryHex().substr(0x110 * 2, 8), "f0f1f2f3");
  EXPECT_EQ(core.MemoryHex().size(), 2048u);
}

TEST_F(CoreTest, MemoryBlockPastTheEndKeepsOnlyWhatFits) {
  // Of the 16 bytes, the first eight fill 0x3F8 to 0x3FF and the other eight are dropped.
  StoreBlock(0x03F8, Bytes(16, 0xAB));
  EXPECT_EQ(core.Memory().Bytes()[0x3FF], 0xAB);
  EXPECT_EQ(core.Memory().Bytes()[0x000], 0x00) << "no wrap-around";
}

TEST_F(CoreTest, StatusRequestIsAnsweredWithFourteenBytesThenExpectsAcknowledge) {
  core.SetModule(kA1, ModuleKind::kLamp, 100);  // unit code 6
  core.SetModule(kA3, ModuleKind::kLamp, 40);   // unit code 2: on and dimmed
  core.SetModule(kB1, ModuleKind::kLamp, 100);  // another house: not reported
  core.SetBatteryLow(true);
  const auto reply = Send({0x8B});
  ASSERT_EQ(reply.size(), 14u);
  EXPECT_EQ(reply[0], 0xFF) << "battery exhausted";
  EXPECT_EQ(reply[8] >> 4, 0x6) << "monitored house A";
  // Each bitmap is sent low byte first, and the bit number is the unit's line code, not its
  // number. A1 sets bit 6 and A3 sets bit 2, which gives 0x0044. A dimmed lamp appears in both
  // maps.
  EXPECT_EQ(reply[10] | reply[11] << 8, (1 << 6) | (1 << 2)) << "on-bitmap";
  EXPECT_EQ(reply[12] | reply[13] << 8, 1 << 2) << "dim-bitmap";
  EXPECT_EQ(Send({0x00}), Bytes{}) << "no 0x55 after a status reply";
  EXPECT_TRUE(Noted("status reply taken"));

  core.SetBatteryLow(false);
  EXPECT_EQ(Send({0x8B})[0], 0x00);
}

TEST_F(CoreTest, StatusReplyCarriesTheRunningClock) {
  Handshake({0x9B, 0x1E, 0x69, 0x06, 0x1F, 0x04, 0x20}, 0xD0);
  Wait(5000);
  const auto reply = Send({0x8B});
  ASSERT_EQ(reply.size(), 14u);
  // These five bytes use the layout of the clock message. After five seconds only the seconds have
  // changed, from 0x1E to 0x23.
  EXPECT_THAT((Bytes{reply.begin() + 3, reply.begin() + 8}), ElementsAre(0x23, 0x69, 0x06, 0x1F, 0x04));
}

// Here the checksum is the byte itself: nothing is left out of the sum, unlike the leading byte of
// clock and memory chunks.
TEST_F(CoreTest, RingEnableAndDisableAreOneByteChunks) {
  Handshake({0xEB}, 0xEB);
  EXPECT_TRUE(core.RingEnabled());
  Handshake({0xDB}, 0xDB);
  EXPECT_FALSE(core.RingEnabled());
}

TEST_F(CoreTest, PollIsRepeatedUntilAnsweredThenTheUploadFollows) {
  ASSERT_EQ(core.HearPowerline("A1 On"), "");
  EXPECT_EQ(core.TakeOutput(), Bytes{0x5A});
  // The pair of waits pins the repeat interval at 500 ms: nothing after 499, the next poll one
  // millisecond later.
  EXPECT_EQ(Wait(499), Bytes{});
  EXPECT_EQ(Wait(1), Bytes{0x5A});
  EXPECT_EQ(Wait(500), Bytes{0x5A});
  EXPECT_EQ(Send({0xC3}), (Bytes{0x03, 0x02, 0x66, 0x62}));
  EXPECT_EQ(Wait(2000), Bytes{}) << "nothing left to upload";
}

TEST_F(CoreTest, PollWaitsForAQuietLine) {
  // A poll sent now would land in the middle of the bridge's chunk and could be mistaken for its
  // checksum. The heard B2 is therefore held until the chunk is finished and the line has stayed
  // quiet for a while.
  Send({0x04});  // a chunk in progress
  core.HearPowerline("B2");
  EXPECT_EQ(core.TakeOutput(), Bytes{});
  EXPECT_EQ(Send({0x66}), Bytes{0x6A});
  EXPECT_EQ(Send({0x00}), Bytes{0x55});
  EXPECT_EQ(Wait(10), Bytes{}) << "quiet time not yet over";
  EXPECT_EQ(Wait(50), Bytes{0x5A});
}

TEST_F(CoreTest, ChunkStartedWhilePollingIsTakenAndThePollComesBack) {
  core.HearPowerline("B2");
  EXPECT_EQ(core.TakeOutput(), Bytes{0x5A});
  // The bridge may send a chunk instead of answering the poll. The chunk goes first and the
  // waiting traffic is not lost: B2, 0xEE, is polled for again afterwards.
  EXPECT_EQ(Send({0x04, 0x66}), Bytes{0x6A});
  EXPECT_EQ(Send({0x00}), Bytes{0x55});
  EXPECT_EQ(Upload(), (Bytes{0x02, 0x00, 0xEE}));
}

TEST_F(CoreTest, UploadHexIsSentExactlyAndBeforeHeardTraffic) {
  core.HearPowerline("A1");
  EXPECT_EQ(core.TakeOutput(), Bytes{0x5A});
  // The bytes are a ready-made mask and data, sent as given behind a length byte of 04. An upload
  // whose poll is already out must not be swapped for this one, and an empty upload is refused.
  ASSERT_TRUE(core.QueueUpload({0x06, 0x66, 0x64, 0x69}));
  EXPECT_EQ(Send({0xC3}), (Bytes{0x02, 0x00, 0x66})) << "the poll already running keeps its upload";
  EXPECT_EQ(Upload(), (Bytes{0x04, 0x06, 0x66, 0x64, 0x69}));
  EXPECT_FALSE(core.QueueUpload({}));
}

TEST_F(CoreTest, MacroNoticeIsSentWhenTheLineIsQuiet) {
  core.MacroNotice(0x12, 0x34);
  // Unlike a poll, the notice is sent once and not repeated, since no answer would ever stop it.
  EXPECT_EQ(core.TakeOutput(), (Bytes{0x5B, 0x12, 0x34}));
  EXPECT_EQ(Wait(5000), Bytes{}) << "nothing is expected back";
}

TEST_F(CoreTest, PowerFailAsksForTheTimeUntilAClockMessageArrives) {
  // Sets the clock first, so that the check after PowerFail shows that the failure cleared it.
  Handshake({0x9B, 0x00, 0x00, 0x00, 0x00, 0x01, 0x60}, 0x61);
  core.PowerFail();
  EXPECT_FALSE(core.CurrentClock().set);
  EXPECT_EQ(Wait(100), Bytes{0xA5});
  EXPECT_EQ(Wait(2999), Bytes{});
  EXPECT_EQ(Wait(1), Bytes{0xA5});
  Handshake({0x9B, 0x00, 0x00, 0x00, 0x00, 0x01, 0x60}, 0x61);
  EXPECT_FALSE(core.WaitingForTime());
  EXPECT_TRUE(core.CurrentClock().set);
  EXPECT_EQ(Wait(10000), Bytes{});
}

TEST_F(CoreTest, UnexpectedBytesAreIgnoredAndTraced) {
  // 0x00 and 0xC3 have a meaning only after a checksum or a poll. While idle they must neither
  // produce an answer nor change the state, which the handshake at the end confirms.
  for (std::uint8_t b : {0x37, 0x00, 0xC3, 0x55}) {
    EXPECT_EQ(Send({b}), Bytes{});
  }
  EXPECT_TRUE(Noted("ignored unexpected byte 37"));
  EXPECT_TRUE(Noted("ignored unexpected byte C3"));
  Handshake({0x04, 0x66}, 0x6A);
}

TEST_F(CoreTest, ChunkStartedAgainInPlaceOfTheAcknowledgeIsTakenAfresh) {
  // The bridge got a checksum it did not expect and sends the chunk again.
  EXPECT_EQ(Send({0x04, 0x66}), Bytes{0x6A});
  // The second 0x04 stands where 0x00 was due, so the first chunk is dropped and never carried
  // out. One acknowledge then completes the repeated chunk alone.
  EXPECT_EQ(Send({0x04, 0x66}), Bytes{0x6A});
  EXPECT_EQ(Send({0x00}), Bytes{0x55});
}

TEST_F(CoreTest, IncompleteChunkIsDroppedAfterAGap) {
  EXPECT_EQ(Send({0x04}), Bytes{});
  // Without the drop, the leftover 0x04 would become the header of the next chunk and put every
  // later byte one place out.
  Wait(600);
  EXPECT_TRUE(Noted("incomplete chunk dropped: 04"));
  Handshake({0x04, 0x66}, 0x6A);
}

TEST_F(CoreTest, MissingAcknowledgeTimesOutAndTheInterfaceSpeaksAgain) {
  core.HearPowerline("A1");
  EXPECT_EQ(core.TakeOutput(), Bytes{0x5A});
  Send({0x04, 0x66});
  // While a checksum awaits its acknowledge, polling is suspended. The two waits put the limit
  // between 2.4 and 2.6 seconds, after which the pending poll returns.
  EXPECT_EQ(Wait(2400), Bytes{}) << "waiting for 0x00";
  EXPECT_EQ(Wait(200), Bytes{0x5A});
}

// Each fault changes exactly what it names; the exchange after it is normal.
struct FaultCase {
  // Also used as the suffix of the test's name, so it must be unique and made of letters, digits
  // or underscores.
  const char* name;
  std::function<void(Rv22tCore&)> inject;
  std::vector<std::pair<Bytes, Bytes>> exchange;  // bridge sends, interface answers
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class FaultTest : public CoreTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FaultTest, ChangesOnlyWhatItNames) {
  core.SetModule(kA1, ModuleKind::kLamp, 0);
  GetParam().inject(core);
  for (const auto& [sent, answer] : GetParam().exchange) {
    EXPECT_EQ(Send(sent), answer) << "after sending " << ::testing::PrintToString(sent);
  }
  // Each exchange ends with a completed A1 On, so a fault that lost or mangled the command would
  // leave the lamp at 0.
  EXPECT_EQ(LevelOf(kA1), 100) << "A1 On was carried out";
}

// The number given to a fault is how many answers it spoils. Checksum 2 turns 0x6A into 0x6B
// twice, and the third try is right. After a wrong checksum, silence or a wrong ready byte the
// bridge sends the whole chunk again, not just its last byte. Noise is sent once, ahead of the
// next answer.
INSTANTIATE_TEST_SUITE_P(
    Faults, FaultTest,
    ::testing::Values(
        FaultCase{"checksum",
                  [](Rv22tCore& c) { c.FaultChecksum(2); },
                  {{{0x04, 0x66}, {0x6B}},
                   {{0x04, 0x66}, {0x6B}},
                   {{0x04, 0x66}, {0x6A}},
                   {{0x00}, {0x55}},
                   {{0x06, 0x62}, {0x68}},
                   {{0x00}, {0x55}}}},
        FaultCase{"silent",
                  [](Rv22tCore& c) { c.FaultSilent(1); },
                  {{{0x04, 0x66}, {}},
                   {{0x04, 0x66}, {0x6A}},
                   {{0x00}, {0x55}},
                   {{0x06, 0x62}, {0x68}},
                   {{0x00}, {0x55}}}},
        FaultCase{"ready",
                  [](Rv22tCore& c) { c.FaultReady(1); },
                  {{{0x04, 0x66}, {0x6A}},
                   {{0x00}, {kNotReady}},
                   {{0x04, 0x66}, {0x6A}},
                   {{0x00}, {0x55}},
                   {{0x06, 0x62}, {0x68}},
                   {{0x00}, {0x55}}}},
        FaultCase{"noise",
                  [](Rv22tCore& c) { c.FaultNoise({0x12, 0x5A, 0xFF}); },
                  {{{0x04, 0x66}, {0x12, 0x5A, 0xFF, 0x6A}},
                   {{0x00}, {0x55}},
                   {{0x06, 0x62}, {0x68}},
                   {{0x00}, {0x55}}}},
        FaultCase{"clear",
                  [](Rv22tCore& c) {
                    // Three of each is more than this short exchange would use up, so a fault that
                    // survived the clearing would show.
                    c.FaultChecksum(3);
                    c.FaultSilent(3);
                    c.FaultReady(3);
                    c.FaultClear();
                  },
                  {{{0x04, 0x66}, {0x6A}},
                   {{0x00}, {0x55}},
                   {{0x06, 0x62}, {0x68}},
                   {{0x00}, {0x55}}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CoreTest, SilentFaultAlsoSilencesAStatusRequest) {
  core.FaultSilent(1);
  // A status request counts as one silenced chunk, so the second is answered in full.
  EXPECT_EQ(Send({0x8B}), Bytes{});
  EXPECT_EQ(Send({0x8B}).size(), 14u);
}

TEST_F(CoreTest, StateLineNamesEveryPart) {
  core.SetModule(kA1, ModuleKind::kLamp, 30);
  core.SetModule(kB1, ModuleKind::kAppliance, 1);
  Handshake({0xEB}, 0xEB);
  const auto state = core.StateLine();
  // The appliance was set to 1 but reads 100, as it knows only on and off. Each part is searched
  // for separately, so their order in the line is left open.
  for (const char* part : {"clock=unset", "house=A", "clear_address=0", "clear_power=0", "timer_purge=0",
                           "ring=on", "battery=ok", "power_fail=no", "A1=lamp:30", "B1=appliance:100"}) {
    EXPECT_THAT(state, HasSubstr(part));
  }
}

}  // namespace
}  // namespace rv22t::testing
