// The protocol engine driven call by call: the rig plays the output thread
// (it writes each produced byte and runs the engine after the write, as the
// link does) and the input thread (one call per received byte).
#include "gantrel/link/engine.h"

#include <gtest/gtest.h>

#include <variant>

#include "gantrel/link/port_table.h"
#include "hestara/protocol/codes.h"
#include "hestara/protocol/debug_check.h"
#include "tests/fakes/fake_comms_log.h"
#include "tests/fakes/fake_ui.h"
#include "tests/fakes/fake_windows.h"
#include "tests/fakes/link_fakes.h"

namespace gantrel {
namespace {

using hestara::CCommand;
using linktest::Bytes;
using linktest::DataRequest;
using linktest::Request;

class Host : public IEngineHost {
 public:
  void SetCommandRts() override { ++rts; }
  void PostTimeChange() override { ++timeChanges; }
  void TimeoutArmed() override { ++armed; }
  int rts = 0;
  int timeChanges = 0;
  int armed = 0;
};

struct Rig {
  Rig() {
    connections.decoder = &handOvers;
    connections.macros = &handOvers;
    connections.appData = &handOvers;
    connections.clientAdvise = &advise;
    connections.statusTable = &table;
    engine.Reset();
  }

  void Queue(const CCommand& request) { ASSERT_TRUE(engine.AppendRequest(request)); }

  // The output thread woken (Command RTS): an engine call with the writer idle.
  void Kick() {
    if (holding) return;
    OutputMailbox out;
    engine.ProcessCommsByte(nullptr, out, true, true);
    Take(out);
  }
  // A byte from the interface, read while the writer is idle or busy.
  void Rx(std::uint8_t byte) {
    OutputMailbox out;
    engine.ProcessCommsByte(&byte, out, !busy(), false);
    Take(out);
  }
  void Rx(const Bytes& bytes) {
    for (auto b : bytes) Rx(b);
  }
  // Lets the time pass on the tick; a time-out that runs out wakes the writer.
  void Elapse(int ms) {
    bool expired = false;
    for (int i = 0; i < ms; ++i) expired = engine.Tick() || expired;
    if (expired && !busy()) Kick();
  }
  // While holding, the writer keeps its byte: the write has not completed.
  void Hold() { holding = true; }
  void Release() {
    holding = false;
    Drain();
  }

  bool busy() const { return pending.has_value(); }

  void Take(const OutputMailbox& out) {
    if (!out.bReady) return;
    ASSERT_FALSE(pending.has_value()) << "a second byte while one is pending";
    pending = out.byte;
    Drain();
  }
  void Drain() {
    while (pending && !holding) {
      sent.push_back(*pending);
      pending.reset();
      OutputMailbox out;
      engine.ProcessCommsByte(nullptr, out, false, true);
      if (out.bReady) pending = out.byte;
    }
  }

  hestara::fakes::FakeCommsLog log;
  LinkTrace trace{&log};
  linktest::RecordingHandOvers handOvers;
  linktest::RecordingStatus advise;
  linktest::RecordingStatus table;
  LinkConnections connections;
  CPortTable portTable;
  Host host;
  CLinkEngine engine{trace, connections, portTable, host, 2500};
  Bytes sent;
  std::optional<std::uint8_t> pending;
  bool holding = false;
};

// The writer takes the head's next byte and is still writing it.
void StartWrite(Rig& rig) {
  rig.Hold();
  OutputMailbox out;
  rig.engine.ProcessCommsByte(nullptr, out, true, true);
  ASSERT_TRUE(out.bReady);
  rig.Take(out);
}

const CCommand kA1On = Request(hestara::kCmdOn, 0, 0);       // 04 66 06 62
const Bytes kClock = {0x9B, 0x1E, 0x69, 0x06, 0x1F, 0x04, 0x20};  // checksum 0xD0
constexpr std::uint8_t kClockSum = 0x1E + 0x69 + 0x06 + 0x1F + 0x04 + 0x20;

// ---------------------------------------------------------------------------
// Scripted exchanges: what the interface sends, what the PC must have sent.

struct Rx {
  Bytes bytes;
};
struct Elapse {
  int ms;
};
// From Hold to Release the writer keeps the byte it was given: its write has
// not completed, so whatever arrives meanwhile is read with the writer busy.
struct Hold {};
struct Release {};
using Step = std::variant<Rx, Elapse, Hold, Release>;

struct Exchange {
  const char* name;
  std::vector<CCommand> queued;
  std::vector<Step> steps;
  Bytes expectSent;
  std::size_t expectQueue;
  int expectState;
  std::vector<std::string> expectTraced;  // each at least once
  std::vector<Bytes> expectUploads = {};  // handed to ParseCode, in order
};

void PrintTo(const Exchange& c, std::ostream* os) { *os << c.name; }

class EngineExchange : public ::testing::TestWithParam<Exchange> {};

TEST_P(EngineExchange, SendsExactlyTheExpectedBytes) {
  const auto& c = GetParam();
  Rig rig;
  for (const auto& r : c.queued) rig.Queue(r);
  rig.Kick();
  for (const auto& step : c.steps) {
    if (auto* rx = std::get_if<Rx>(&step)) rig.Rx(rx->bytes);
    if (auto* el = std::get_if<Elapse>(&step)) rig.Elapse(el->ms);
    if (std::holds_alternative<Hold>(step)) rig.Hold();
    if (std::holds_alternative<Release>(step)) rig.Release();
  }
  EXPECT_EQ(rig.sent, c.expectSent);
  EXPECT_EQ(rig.handOvers.uploads, c.expectUploads);
  EXPECT_EQ(rig.engine.QueueSize(), c.expectQueue);
  EXPECT_EQ(rig.engine.State(), c.expectState);
  for (const auto& line : c.expectTraced) EXPECT_GE(rig.log.Count(line), 1) << line;
}

INSTANTIATE_TEST_SUITE_P(
    Handshake, EngineExchange,
    ::testing::Values(
        Exchange{"A1On",
                 {kA1On},
                 {Rx{{0x6A}}, Rx{{0x55}}, Rx{{0x68}}, Rx{{0x55}}},
                 {0x04, 0x66, 0x00, 0x06, 0x62, 0x00},
                 0,
                 kStateIdle,
                 {"Checksum received: 6A", "Checksum expected: 6A", "Output thread: Sending PC_ACK"}},
        Exchange{"WrongChecksumThreeTimes",
                 {kA1On},
                 {Rx{{0x00}}, Rx{{0x6B}}, Rx{{0x5A}}, Rx{{0x6A}}, Rx{{0x55}}, Rx{{0x68}}, Rx{{0x55}}},
                 {0x04, 0x66, 0x04, 0x66, 0x04, 0x66, 0x04, 0x66, 0x00, 0x06, 0x62, 0x00},
                 0,
                 kStateIdle,
                 {"Checksum did not match..."}},
        Exchange{"NoChecksumAbandonsTheChunk",
                 {kA1On},
                 {Elapse{2499}, Elapse{1}},
                 {0x04, 0x66, 0x06, 0x62},
                 1,
                 kStateWaitChecksum,
                 {"Checksum message timeout"}},
        Exchange{"NoReadyGoesOnWithTheNextChunk",
                 {kA1On},
                 {Rx{{0x6A}}, Elapse{2500}},
                 {0x04, 0x66, 0x00, 0x06, 0x62},
                 1,
                 kStateWaitChecksum,
                 {"Ready message timeout"}},
        Exchange{"WrongReadyByteRewinds",
                 {kA1On},
                 {Rx{{0x6A}}, Rx{{0x00}}},
                 {0x04, 0x66, 0x00, 0x04, 0x66},
                 1,
                 kStateWaitChecksum,
                 {"Error: Interface Ready is not received"}},
        Exchange{"RingEnableIsOneByteWithTheStandardHandshake",
                 {[] {
                   auto r = Request(hestara::kCmdRing);
                   r.iRing = 1;
                   return r;
                 }()},
                 {Rx{{0xEB}}, Rx{{0x55}}},
                 {0xEB, 0x00},
                 0,
                 kStateIdle,
                 {"EB "}},
        Exchange{"TwoCommandsOneAfterTheOther",
                 {kA1On, Request(hestara::kCmdOff, 15, 15)},
                 {Rx{{0x6A}}, Rx{{0x55}}, Rx{{0x68}}, Rx{{0x55}}, Rx{{0xD0}}, Rx{{0x55}}},
                 {0x04, 0x66, 0x00, 0x06, 0x62, 0x00, 0x04, 0xCC, 0x00, 0x06, 0xC3},
                 1,
                 kStateWaitChecksum,
                 {}},
        Exchange{"PollAnsweredTwice",
                 {},
                 {Rx{{0x5A}}, Rx{{0x5A}}},
                 {0xC3, 0xC3},
                 0,
                 kStatePollAnswered,
                 {"Input Thread: Rev 5A"}},
        Exchange{"MacroNoticeSendsNothing",
                 {},
                 {Rx{{0x5B, 0x12, 0x34}}},
                 {},
                 0,
                 kStateIdle,
                 {}},
        Exchange{"ShortUploadDroppedAfterTheReceiveTimeout",
                 {},
                 {Rx{{0x5A, 0x03, 0x11, 0x22}}, Elapse{2500}},
                 {0xC3},
                 0,
                 kStateIdle,
                 {"Receive message timeout", "Input Thread: Rev 2 of 3 bytes"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The interface repeats its poll until it sees the answer, so a poll can be
// read again while the answer to it is still being written. That repeat is
// the same poll: it gets no second 0xC3, and the upload that follows the one
// answer is read whole.
INSTANTIATE_TEST_SUITE_P(
    PilingPolls, EngineExchange,
    ::testing::Values(
        Exchange{"RepeatOvertakenByTheUploadIsAnsweredOnce",
                 {},
                 {Hold{}, Rx{{0x5A}}, Rx{{0x5A}}, Rx{{0x03, 0x11, 0x22, 0x33}}, Release{}},
                 {0xC3},
                 0,
                 kStateIdle,
                 {"Input Thread: Rev 3 of 3 bytes"},
                 {{0x03, 0x11, 0x22, 0x33}}},
        Exchange{"RepeatReadBeforeTheAnswerIsWrittenIsAnsweredOnce",
                 {},
                 {Hold{}, Rx{{0x5A}}, Rx{{0x5A}}, Release{}, Rx{{0x03, 0x11, 0x22, 0x33}}},
                 {0xC3},
                 0,
                 kStateIdle,
                 {},
                 {{0x03, 0x11, 0x22, 0x33}}},
        Exchange{"DeferredPollAndItsRepeatAreAnsweredOnce",
                 {kA1On},
                 {Rx{{0x6A}}, Hold{}, Rx{{0x55}}, Rx{{0x5A}}, Rx{{0x5A}}, Release{}, Rx{{0x02, 0x66, 0x62}}},
                 {0x04, 0x66, 0x00, 0x06, 0xC3, 0x04, 0x66},
                 1,
                 kStateWaitChecksum,
                 {},
                 {{0x02, 0x66, 0x62}}},
        Exchange{"PollRepeatedAfterTheAnswerWasWrittenIsAnsweredAgain",
                 {},
                 {Rx{{0x5A}}, Rx{{0x5A}}, Rx{{0x02, 0x66, 0x62}}},
                 {0xC3, 0xC3},
                 0,
                 kStateIdle,
                 {},
                 {{0x02, 0x66, 0x62}}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The receive path

TEST(EngineReceive, UploadIsHandedToParseCodeWithItsLength) {
  Rig rig;
  rig.Rx({0x5A, 0x03, 0x66, 0x06, 0x62});
  ASSERT_EQ(rig.handOvers.uploads.size(), 1u);
  EXPECT_EQ(rig.handOvers.uploads[0], (Bytes{0x03, 0x66, 0x06, 0x62}));
  EXPECT_EQ(rig.sent, Bytes{0xC3});  // nothing after the upload
  EXPECT_FALSE(rig.engine.Armed(kTimeoutReceive));
}

TEST(EngineReceive, ShortUploadIsFetchedAgainByTheNextPoll) {
  Rig rig;
  rig.Rx({0x5A, 0x03, 0x11, 0x22});
  rig.Elapse(2500);
  EXPECT_TRUE(rig.handOvers.uploads.empty());
  rig.Rx({0x5A, 0x03, 0x11, 0x22, 0x33});
  ASSERT_EQ(rig.handOvers.uploads.size(), 1u);
  EXPECT_EQ(rig.handOvers.uploads[0], (Bytes{0x03, 0x11, 0x22, 0x33}));
}

TEST(EngineReceive, LengthZeroCollectsTwoHundredFiftySixBytes) {
  Rig rig;
  rig.Rx({0x5A, 0x00});
  for (int i = 0; i < 255; ++i) rig.Rx(static_cast<std::uint8_t>(i));
  EXPECT_TRUE(rig.handOvers.uploads.empty());
  rig.Rx(0xFF);
  ASSERT_EQ(rig.handOvers.uploads.size(), 1u);
  EXPECT_EQ(rig.handOvers.uploads[0].size(), 257u);
  EXPECT_EQ(rig.handOvers.uploads[0][256], 0xFF);
}

TEST(EngineReceive, PollBetweenChunksRewindsAndResendsFromTheFirstByte) {
  Rig rig;
  rig.Queue(kA1On);
  rig.Kick();
  rig.Hold();     // the 00 is still being written
  rig.Rx(0x6A);
  rig.Rx(0x55);   // the address chunk is done; the writer is not yet idle
  EXPECT_EQ(rig.engine.Head()->iPos, 2);
  rig.Rx(0x5A);   // poll between the chunks
  EXPECT_EQ(rig.engine.Head()->iPos, 0);
  EXPECT_EQ(rig.engine.State(), kStatePollDeferred);
  rig.Release();  // 00 written; the deferred answer follows
  rig.Rx({0x02, 0x66, 0x62});
  ASSERT_EQ(rig.handOvers.uploads.size(), 1u);
  EXPECT_EQ(rig.handOvers.uploads[0], (Bytes{0x02, 0x66, 0x62}));
  EXPECT_EQ(rig.sent, (Bytes{0x04, 0x66, 0x00, 0xC3, 0x04, 0x66}));
  EXPECT_EQ(rig.engine.State(), kStateWaitChecksum);
}

TEST(EngineReceive, PollWhileTheWriterIsBusyIsAnsweredWhenTheWriteEnds) {
  Rig rig;
  rig.Queue(kA1On);
  StartWrite(rig);  // 04 being written
  rig.Rx(0x5A);
  EXPECT_EQ(rig.engine.State(), kStatePollDeferred);
  rig.Rx(0x17);  // only traced in state 6
  EXPECT_EQ(rig.engine.State(), kStatePollDeferred);
  EXPECT_GE(rig.log.Count("Input Thread: Rev 17"), 1);
  rig.Release();
  EXPECT_EQ(rig.sent, (Bytes{0x04, 0xC3}));
  EXPECT_EQ(rig.engine.State(), kStatePollAnswered);
  EXPECT_TRUE(rig.engine.Armed(kTimeoutReceive));
}

TEST(EngineReceive, CommandQueuedDuringAnUploadWaitsForItsEnd) {
  Rig rig;
  rig.Rx({0x5A, 0x02, 0x66});
  rig.Queue(kA1On);
  rig.Kick();  // the writer woken by the queueing: nothing while the upload runs
  EXPECT_EQ(rig.sent, Bytes{0xC3});
  rig.Rx(0x62);  // the upload is complete: the command starts from this call
  EXPECT_EQ(rig.handOvers.uploads.size(), 1u);
  EXPECT_EQ(rig.sent, (Bytes{0xC3, 0x04, 0x66}));
}

TEST(EngineReceive, MacroNoticeGoesToPlayEEPROM) {
  Rig rig;
  rig.Rx({0x5B, 0x12, 0x34});
  ASSERT_EQ(rig.handOvers.macros.size(), 1u);
  EXPECT_EQ(rig.handOvers.macros[0], (Bytes{0x12, 0x34}));
  EXPECT_TRUE(rig.sent.empty());
}

TEST(EngineReceive, LostMacroNoticeByteDoesNotSwallowTheNextPoll) {
  Rig rig;
  rig.Rx({0x5B, 0x12});
  rig.Elapse(2500);
  EXPECT_EQ(rig.engine.State(), kStateIdle);
  EXPECT_EQ(rig.log.Count("Receive message timeout"), 1);
  rig.Rx(0x5A);
  EXPECT_TRUE(rig.handOvers.macros.empty());
  EXPECT_EQ(rig.sent, Bytes{0xC3});
}

const Bytes kStatus = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};

TEST(EngineReceive, StatusReplyIsHandedOverAndClosedWithPcAck) {
  Rig rig;
  rig.Queue(DataRequest(hestara::kCmdSingleByte, {0x8B}));
  rig.Kick();
  EXPECT_EQ(rig.engine.State(), kStateStatusReply);
  EXPECT_TRUE(rig.engine.Armed(kTimeoutReceive));
  rig.Rx(Bytes(kStatus.begin(), kStatus.end() - 1));
  EXPECT_EQ(rig.sent, Bytes{0x8B});
  rig.Rx(kStatus.back());
  EXPECT_EQ(rig.sent, (Bytes{0x8B, 0x00}));
  EXPECT_EQ(rig.engine.State(), kStateIdle);
  EXPECT_EQ(rig.engine.QueueSize(), 0u);  // removed by the transmit step after the 00
  ASSERT_EQ(rig.advise.replies.size(), 1u);
  EXPECT_EQ(rig.advise.replies[0], kStatus);
  ASSERT_EQ(rig.table.replies.size(), 1u);
  EXPECT_EQ(rig.table.replies[0], kStatus);
  ASSERT_EQ(rig.handOvers.notices.size(), 1u);
  EXPECT_EQ(rig.handOvers.notices[0].id, 0xD0u);
  EXPECT_EQ(rig.handOvers.notices[0].data, kStatus);
  EXPECT_GE(rig.log.Count("Input Thread: Rev 14 of 14 bytes"), 1);
}

TEST(EngineReceive, StatusAckWaitsForTheWriterWhenItIsBusy) {
  Rig rig;
  rig.Queue(DataRequest(hestara::kCmdSingleByte, {0x8B}));
  StartWrite(rig);  // 8B being written
  rig.Rx(kStatus);  // the reply overtakes the write completion
  EXPECT_EQ(rig.table.Count(), 1u);
  EXPECT_EQ(rig.engine.State(), kStateStatusReply);
  rig.Rx(0x77);     // nothing more is collected
  EXPECT_EQ(rig.table.Count(), 1u);
  rig.Release();
  EXPECT_EQ(rig.sent, (Bytes{0x8B, 0x00}));
  EXPECT_EQ(rig.engine.State(), kStateIdle);
}

TEST(EngineReceive, StatusReplyThatNeverComesTimesOut) {
  Rig rig;
  rig.Queue(DataRequest(hestara::kCmdSingleByte, {0x8B}));
  rig.Kick();
  rig.Rx({1, 2, 3});
  rig.Elapse(2500);
  EXPECT_EQ(rig.engine.State(), kStateIdle);
  EXPECT_EQ(rig.table.Count(), 0u);
  EXPECT_EQ(rig.log.Count("Receive message timeout"), 1);
}

// The tick may have slept long before a time-out is armed: that time is not
// charged to it; after that every elapsed millisecond is, a stall at once.
TEST(EngineTick, ATimeOutCountsTheMillisecondsFromItsArmingAndWakesTheTick) {
  Rig rig;
  EXPECT_FALSE(rig.engine.Tick(5000));
  EXPECT_FALSE(rig.engine.Counting());
  rig.Rx(0x5A);  // answered with 0xC3: the receive time-out is armed
  EXPECT_EQ(rig.host.armed, 1);
  EXPECT_TRUE(rig.engine.Counting());
  EXPECT_FALSE(rig.engine.Tick(100000));  // the first tick after arming: 1 ms of it
  EXPECT_FALSE(rig.engine.Tick(2498));
  EXPECT_TRUE(rig.engine.Counting());
  EXPECT_TRUE(rig.engine.Tick(1));  // 2500 ms
  EXPECT_FALSE(rig.engine.Counting());  // nothing left to count: the tick may sleep
  EXPECT_FALSE(rig.engine.Tick(1));   // reported once
  rig.Kick();
  EXPECT_EQ(rig.log.Count("Receive message timeout"), 1);

  rig.Rx(0x5A);
  EXPECT_EQ(rig.host.armed, 2);
  EXPECT_FALSE(rig.engine.Tick(1));
  EXPECT_TRUE(rig.engine.Tick(4000));  // a stall of the tick's thread
  rig.Kick();
  EXPECT_EQ(rig.log.Count("Receive message timeout"), 2);
}

TEST(EngineReceive, RequestQueuedByParseCodeWakesTheWriter) {
  Rig rig;
  // The decoder queues what it asks for itself, inside the engine's call.
  rig.handOvers.onParse = [&] { EXPECT_TRUE(rig.engine.AppendRequest(Request(hestara::kCmdOff, 0, 0))); };
  const int rtsBefore = rig.host.rts;
  rig.Rx({0x5A, 0x02, 0x66, 0x63});
  ASSERT_EQ(rig.engine.QueueSize(), 1u);
  EXPECT_EQ(rig.engine.Head()->pbData[3], 0x63);
  EXPECT_EQ(rig.sent, Bytes{0xC3});  // not sent in the same call: the writer is woken for it
  EXPECT_GT(rig.host.rts, rtsBefore);
  rig.Kick();
  EXPECT_EQ(rig.sent, (Bytes{0xC3, 0x04, 0x66}));
}

TEST(EngineReceive, HailAcknowledgementGoesToTheFront) {
  Rig rig;
  rig.Queue(kA1On);
  auto ack = std::make_unique<hestara::CPortCommand>();
  ack->BuildHailAck(0x69);
  rig.engine.PushFront(std::move(ack));
  rig.Kick();
  EXPECT_EQ(rig.sent, (Bytes{0x06, 0x69}));
  EXPECT_EQ(rig.engine.QueueSize(), 2u);
}

TEST(EngineReceive, MalformedRecordIsRefused) {
  Rig rig;
  std::vector<std::string> checks;
  auto previous = hestara::SetDebugOutput([&](std::string_view text) { checks.emplace_back(text); });
  auto bad = std::make_unique<hestara::CPortCommand>();  // no bytes
  rig.engine.Append(std::move(bad));
  auto overlong = std::make_unique<hestara::CPortCommand>();
  overlong->iSize = 4;
  overlong->iChunkEnd[1] = 5;
  rig.engine.Append(std::move(overlong));
  hestara::SetDebugOutput(previous);
  EXPECT_EQ(rig.engine.QueueSize(), 0u);
  EXPECT_EQ(checks.size(), 2u);
}

// ---------------------------------------------------------------------------
// Power-fail requests and the clock

TEST(EnginePowerFail, ThreeRequestsPostOneTimeChangeUntilTheClockCompletes) {
  Rig rig;
  rig.Rx({0xA5, 0xA5, 0xA5});
  EXPECT_EQ(rig.host.timeChanges, 1);
  EXPECT_EQ(rig.log.Count("Input Thread: Power-fail macro download request"), 1);
  EXPECT_TRUE(rig.engine.BlockTransfer());

  rig.Queue(DataRequest(hestara::kCmdClock, kClock));  // what the main window queues
  rig.Kick();
  rig.Rx(kClockSum);
  rig.Rx(0x55);
  EXPECT_EQ(rig.engine.QueueSize(), 0u);
  EXPECT_FALSE(rig.engine.BlockTransfer());
  EXPECT_EQ(rig.log.Count("Output Thread: Set clock successfully"), 1);
  rig.Rx(0xA5);  // a new power failure gets its clock again
  EXPECT_EQ(rig.host.timeChanges, 2);
}

TEST(EnginePowerFail, RequestsDuringTheClockOnlyRewindIt) {
  Rig rig;
  rig.Rx(0xA5);  // the first request: the main window will queue the clock
  EXPECT_EQ(rig.host.timeChanges, 1);
  rig.Queue(DataRequest(hestara::kCmdClock, kClock));
  rig.Hold();
  rig.Rx(0xA5);  // second: not answered; the clock starts from this call
  ASSERT_TRUE(rig.busy());
  EXPECT_EQ(rig.engine.Head()->iPos, 1);
  rig.Rx(0xA5);  // third, while 9B is being written: rewinds the clock
  EXPECT_EQ(rig.engine.Head()->iPos, 0);
  rig.Release();
  EXPECT_EQ(rig.host.timeChanges, 1);
  EXPECT_EQ(rig.log.Count("Input Thread: Power-fail macro download request"), 1);
  EXPECT_EQ(rig.sent, (Bytes{0x9B, 0x9B, 0x1E, 0x69, 0x06, 0x1F, 0x04, 0x20}));
  EXPECT_EQ(rig.engine.State(), kStateWaitChecksum);
  EXPECT_EQ(rig.engine.CheckSum(), kClockSum);
}

TEST(EnginePowerFail, NotAnsweredWhileTheWriterIsBusy) {
  Rig rig;
  rig.Queue(kA1On);
  StartWrite(rig);
  rig.Rx(0xA5);
  EXPECT_EQ(rig.host.timeChanges, 0);
  EXPECT_FALSE(rig.engine.BlockTransfer());
}

TEST(EnginePowerFail, ChecksumTimeoutClearsTheBlockTransferFlag) {
  Rig rig;
  rig.Queue(DataRequest(hestara::kCmdClock, kClock));
  rig.Kick();
  EXPECT_TRUE(rig.engine.BlockTransfer());
  rig.Elapse(2500);
  EXPECT_FALSE(rig.engine.BlockTransfer());
  EXPECT_EQ(rig.engine.QueueSize(), 0u);
  EXPECT_EQ(rig.log.Count("Output Thread: Set clock successfully"), 0);
}

TEST(EngineBlock, CompletedMemoryBlockIsAnnouncedAndClearsTheFlag) {
  Rig rig;
  Bytes block = {0xFB, 0x01, 0x20};
  for (int i = 0; i < 16; ++i) block.push_back(static_cast<std::uint8_t>(0x10 + i));
  unsigned sum = 0;
  for (std::size_t i = 1; i < block.size(); ++i) sum += block[i];
  rig.Queue(DataRequest(hestara::kCmdMemoryBlock, block));
  rig.Kick();
  EXPECT_EQ(rig.sent, block);
  EXPECT_EQ(rig.engine.CheckSum(), static_cast<std::uint8_t>(sum));
  EXPECT_TRUE(rig.engine.BlockTransfer());
  rig.Rx(static_cast<std::uint8_t>(sum));
  rig.Rx(0x55);
  ASSERT_EQ(rig.handOvers.notices.size(), 1u);
  EXPECT_EQ(rig.handOvers.notices[0].id, 0xD2u);
  EXPECT_EQ(rig.handOvers.notices[0].data, (Bytes{1, 0, 0, 0}));
  EXPECT_FALSE(rig.engine.BlockTransfer());
  rig.Rx(0xA5);  // a power failure after the download gets its clock
  EXPECT_EQ(rig.host.timeChanges, 1);
}

TEST(EngineBlock, BlockWithoutAChecksumAnswerIsNotAnnouncedAsDone) {
  Rig rig;
  Bytes block = {0xFB, 0x00, 0x40};
  for (int i = 0; i < 16; ++i) block.push_back(static_cast<std::uint8_t>(i));
  rig.Queue(DataRequest(hestara::kCmdMemoryBlock, block));
  rig.Queue(DataRequest(hestara::kCmdMemoryBlock, block));
  rig.Kick();
  rig.Elapse(2500);  // the interface never answered: it has not stored the block
  EXPECT_EQ(rig.log.Count("Checksum message timeout"), 1);
  EXPECT_EQ(rig.engine.QueueSize(), 1u);  // removed, as the rules say, and the next one sent
  EXPECT_EQ(rig.sent.size(), 2 * block.size());
  EXPECT_TRUE(rig.handOvers.notices.empty());
  EXPECT_EQ(rig.engine.BlocksGivenUp(), 1);
  rig.Rx(0xB8);  // 0x00 + 0x40 + (0 + ... + 15)
  rig.Rx(0x55);
  ASSERT_EQ(rig.handOvers.notices.size(), 1u);  // only the stored block is announced
  EXPECT_EQ(rig.handOvers.notices[0].id, 0xD2u);
}

TEST(EngineAck, MatchingChecksumWithTheWriterBusyDefersTheAck) {
  Rig rig;
  rig.Queue(kA1On);
  rig.Kick();
  OutputMailbox out;
  const std::uint8_t sum = 0x6A;
  rig.engine.ProcessCommsByte(&sum, out, false, false);  // the 66's completion not yet seen
  EXPECT_FALSE(out.bReady);
  EXPECT_EQ(rig.engine.State(), kStateAckDeferred);
  rig.engine.ProcessCommsByte(nullptr, out, false, true);  // the writer's call after its write
  ASSERT_TRUE(out.bReady);
  EXPECT_EQ(out.byte, 0x00);
  EXPECT_EQ(rig.engine.State(), kStateWaitReady);
  EXPECT_TRUE(rig.engine.Armed(kTimeoutReady));
}

// ---------------------------------------------------------------------------
// Trace lines of a chunk

TEST(EngineTrace, ClockChunkNamesTheOmittedByteBeforeTheByteLine) {
  Rig rig;
  rig.Queue(DataRequest(hestara::kCmdClock, kClock));
  rig.Kick();
  const int omitted = rig.log.Find("First Byte Omitted for Checksum...");
  const int bytes = rig.log.Find("9B 1E 69 06 1F 04 20 ");
  ASSERT_GE(omitted, 0);
  ASSERT_GE(bytes, 0);
  EXPECT_EQ(bytes, omitted + 1);
  EXPECT_EQ(rig.log.Lines()[bytes + 1], " ");
  EXPECT_EQ(rig.engine.CheckSum(), kClockSum);
}

TEST(EngineTrace, StandardChunkListsItsBytesWithoutTheOmittedNote) {
  Rig rig;
  rig.Queue(Request(hestara::kCmdOn, 1, 0));  // B1: address 0xE6
  rig.Kick();
  EXPECT_GE(rig.log.Find("04 E6 "), 0);
  EXPECT_EQ(rig.log.Find("First Byte Omitted for Checksum..."), -1);
  EXPECT_EQ(rig.engine.CheckSum(), static_cast<std::uint8_t>(0x04 + 0xE6));
}

// ---------------------------------------------------------------------------
// The communications test

TEST(EngineComTest, MatchingChecksumMarksThePortAndAnnouncesIt) {
  Rig rig;
  rig.portTable.bComTest = true;
  rig.engine.SetPortNumber(3);
  EXPECT_FALSE(rig.portTable.IsValid(3));  // the probe did not find COM3
  rig.Queue(DataRequest(hestara::kCmdClock, kClock));
  rig.Kick();
  rig.Rx(kClockSum);
  EXPECT_TRUE(rig.portTable.IsValid(3));
  EXPECT_EQ(rig.portTable.Word(3), kPortTested);
  EXPECT_FALSE(rig.portTable.bComTest);
  ASSERT_EQ(rig.handOvers.notices.size(), 2u);
  EXPECT_EQ(rig.handOvers.notices[0].id, 0xCBu);
  Bytes text(30, 0);
  const std::string ack = "Acknowledge received...";
  std::copy(ack.begin(), ack.end(), text.begin());
  EXPECT_EQ(rig.handOvers.notices[0].data, text);
  EXPECT_EQ(rig.handOvers.notices[1].id, 0xCAu);
  EXPECT_EQ(rig.handOvers.notices[1].data, (Bytes{0xFF, 0xFF, 0x01, 0x00}));
}

TEST(EngineComTest, ChecksumTimeoutClearsTheMark) {
  Rig rig;
  rig.portTable.SetTested(3, true);
  rig.portTable.bComTest = true;
  rig.engine.SetPortNumber(3);
  rig.Queue(DataRequest(hestara::kCmdClock, kClock));
  rig.Kick();
  rig.Elapse(2500);
  EXPECT_FALSE(rig.portTable.IsValid(3));
  EXPECT_FALSE(rig.portTable.bComTest);
  EXPECT_TRUE(rig.handOvers.notices.empty());
}

TEST(EngineComTest, WithoutTheFlagNothingIsAnnounced) {
  Rig rig;
  rig.engine.SetPortNumber(3);
  rig.Queue(kA1On);
  rig.Kick();
  rig.Rx(0x6A);
  EXPECT_TRUE(rig.handOvers.notices.empty());
  EXPECT_EQ(rig.portTable.Word(3), 0u);
}

}  // namespace
}  // namespace gantrel
