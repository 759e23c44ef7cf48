/*
 * Checks the seven-byte clock message byte by byte, then the download that reads time and house
 * code and queues that message. The first half calls BuildClockMessage directly with hand-made
 * local times. The second half runs CClockDownload against fakes, where the queue and the auto-ack
 * recorder write to one shared list, so the order of their calls can be compared.
 */
#include "gantrel/link/clock_download.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "hestara/protocol/command.h"
#include "platform/clock.h"
#include "platform/settings.h"
#include "tests/fakes/fake_clock.h"
#include "tests/fakes/fake_settings.h"

namespace gantrel {
namespace {

using Bytes = std::vector<std::uint8_t>;

using hestara::fakes::LocalTm;

Bytes Message(const std::tm& t, char house, ClockFlags flags = {}) {
  const auto m = BuildClockMessage(t, house, flags);
  return Bytes(m.begin(), m.end());
}

TEST(ClockMessage, TuesdayFirstFebruaryAfternoon) {
  // After the 0x9B header come 30 seconds (0x1E), 45 minutes plus 60 for the odd hour 13 (0x69),
  // 13 / 2 = 6, day of year 31 (0x1F), Tuesday as 1 << 2 (0x04) and house C in the high nibble
  // (0x20).
  EXPECT_EQ(Message(LocalTm(13, 45, 30, 31, 2), 'C'), (Bytes{0x9B, 0x1E, 0x69, 0x06, 0x1F, 0x04, 0x20}));
}

TEST(ClockMessage, LastDayOfALeapYearCarriesTheNinthBit) {
  const auto m = Message(LocalTm(0, 0, 0, 365, 0), 'A');
  EXPECT_EQ(m[1], 0x00);
  EXPECT_EQ(m[2], 0x00);
  EXPECT_EQ(m[3], 0x00);
  // Day 365 is 0x16D: the low eight bits go here, and the ninth becomes 0x80 in the next byte,
  // beside Sunday's 0x01.
  EXPECT_EQ(m[4], 0x6D);
  EXPECT_EQ(m[5], 0x81);
}

TEST(ClockMessage, HourAndWeekdayEdges) {
  EXPECT_EQ(Message(LocalTm(23, 59, 59, 0, 6), 'A')[2], 119);  // odd hour: minutes + 60
  // The hour is halved, 23 / 2 = 11; the lost odd hour is the 60 added to the minutes, 59 + 60 =
  // 119.
  EXPECT_EQ(Message(LocalTm(23, 59, 59, 0, 6), 'A')[3], 11);
  EXPECT_EQ(Message(LocalTm(23, 59, 59, 0, 6), 'A')[5], 0x40);  // Saturday
}

struct HouseCase {
  char letter;
  std::uint8_t byte6;
};
class ClockHouse : public ::testing::TestWithParam<HouseCase> {};
TEST_P(ClockHouse, HouseCodeInTheHighNibble) {
  EXPECT_EQ(Message(LocalTm(0, 0, 0, 0, 0), GetParam().letter)[6], GetParam().byte6);
}
INSTANTIATE_TEST_SUITE_P(Letters, ClockHouse,
                         ::testing::Values(HouseCase{'A', 0x60}, HouseCase{'C', 0x20}, HouseCase{'M', 0x00},
                                           HouseCase{'P', 0xC0}, HouseCase{'J', 0xF0},
                                           HouseCase{'p', 0x00},    // lower case is not in the table
                                           HouseCase{'\0', 0x00},   // empty value
                                           HouseCase{'#', 0x00}));

struct FlagCase {
  ClockFlags flags;
  std::uint8_t bits;
};
class ClockFlagBits : public ::testing::TestWithParam<FlagCase> {};
TEST_P(ClockFlagBits, EachFlagInItsBit) {
  // House M has a high nibble of zero, so byte 6 holds the flag bits alone.
  EXPECT_EQ(Message(LocalTm(0, 0, 0, 0, 0), 'M', GetParam().flags)[6], GetParam().bits);
}
INSTANTIATE_TEST_SUITE_P(Flags, ClockFlagBits,
                         ::testing::Values(FlagCase{{true, false, false}, 0x02},   // bClearPower
                                           FlagCase{{false, true, false}, 0x01},   // bClearAddress
                                           FlagCase{{false, false, true}, 0x04},   // bTimerPurge
                                           FlagCase{{true, true, true}, 0x07}));

// ---------------------------------------------------------------------------

class RecordingQueue : public ICommandQueue {
 public:
  long QueueMessage(hestara::CCommand& request) override {
    // The copy must be taken before bCommand is reset below, or the recorded request would have
    // lost its command.
    queued.push_back(request);
    order.push_back("queue");
    request.bCommand = hestara::kCmdNone;
    return kLinkOk;
  }
  long QueueMessageFromEngine(hestara::CCommand& request) override { return QueueMessage(request); }
  void QueueAtFront(std::unique_ptr<hestara::CPortCommand>) override {}
  std::vector<hestara::CCommand> queued;
  std::vector<std::string> order;
};

class RecordingAutoAck : public IAutoAck {
 public:
  explicit RecordingAutoAck(std::vector<std::string>& order) : order_(order) {}
  void UpdateAutoAck() override { order_.push_back("autoack"); }

 private:
  // A reference to the queue's own list, which must therefore outlive this recorder.
  std::vector<std::string>& order_;
};

// Members are built in declaration order: autoAck binds to queue.order and download to the members
// above it, so download stays last.
struct DownloadRig {
  DownloadRig() {
    clock.SetNow(1000);
    clock.SetLocal(LocalTm(13, 45, 30, 31, 2));
  }
  hestara::CCommand request;
  RecordingQueue queue;
  hestara::fakes::FakeClock clock;
  hestara::fakes::FakeSettings settings;
  RecordingAutoAck autoAck{queue.order};
  CClockDownload download{request, queue, clock, settings, &autoAck};
};

TEST(DownloadClock, QueuesTheSetClockMessageThenUpdatesTheAutoAcks) {
  DownloadRig rig;
  rig.settings.SetDefault(kHouseCodeKey, "C");
  EXPECT_EQ(rig.download.DownloadClock(0, 0, 0), 0);
  // Stops the test here if nothing was queued, since the next line indexes the first element.
  ASSERT_EQ(rig.queue.queued.size(), 1u);
  const auto& r = rig.queue.queued[0];
  EXPECT_EQ(r.bCommand, hestara::kCmdClock);
  EXPECT_EQ(r.bSize, 7);
  EXPECT_EQ(Bytes(r.bData.begin(), r.bData.begin() + 7), (Bytes{0x9B, 0x1E, 0x69, 0x06, 0x1F, 0x04, 0x20}));
  EXPECT_EQ(rig.queue.order, (std::vector<std::string>{"queue", "autoack"}));
  EXPECT_EQ(rig.clock.LastLocalTimeAsked(), 1000);  // the local time of now
}

TEST(DownloadClock, MissingHouseCodeMeansA) {
  DownloadRig rig;
  rig.download.DownloadClock(1, 0, 0);
  ASSERT_EQ(rig.queue.queued.size(), 1u);
  // 0x60 is house A with no setting stored; 0x02 is the power flag from the first argument.
  EXPECT_EQ(rig.queue.queued[0].bData[6], 0x60 | 0x02);
}

TEST(DownloadClock, OnlyTheFirstCharacterCountsAndLowerCaseGivesZero) {
  DownloadRig rig;
  rig.settings.SetDefault(kHouseCodeKey, "pear");
  rig.download.DownloadClock(0, 5, 9);  // any nonzero is a set flag
  ASSERT_EQ(rig.queue.queued.size(), 1u);
  // The 'p' of "pear" gives a high nibble of zero; 5 and 9 each count as one flag, 0x01 + 0x04.
  EXPECT_EQ(rig.queue.queued[0].bData[6], 0x05);
}

}  // namespace
}  // namespace gantrel
