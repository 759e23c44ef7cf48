// The link with its threads on a scripted serial line and a test-driven tick.
// The test waits for the bytes the link writes and for the reader to have
// handled every fed byte; nothing depends on how fast the threads run.
#include "gantrel/link/port_hestara.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "hestara/protocol/codes.h"
#include "tests/fakes/fake_serial.h"
#include "tests/fakes/fake_tick.h"
#include "tests/fakes/fake_comms_log.h"
#include "tests/fakes/fake_ui.h"
#include "tests/fakes/fake_windows.h"
#include "tests/fakes/link_fakes.h"
#include "tests/fakes/wait.h"

namespace gantrel {
namespace {

using hestara::fakes::FakePeriodicTimer;
using hestara::fakes::FakeSerialLine;
using hestara::fakes::FakeSerialPorts;
using linktest::Bytes;
using linktest::DataRequest;
using linktest::Request;

template <typename Pred>
bool Eventually(Pred pred) {
  return hestara::fakes::WaitFor(pred, std::chrono::seconds(10));
}

constexpr hestara::platform::WindowHandle kMainWindow = 77;

LinkTimings FastTimings() {
  LinkTimings t;
  t.iWriterStartDelay = 0;
  t.iFailurePause = 5;
  return t;
}

class Link : public ::testing::Test {
 protected:
  Link() {
    com2 = ports.AddPort(2);
    connections.decoder = &handOvers;
    connections.macros = &handOvers;
    connections.appData = &handOvers;
    connections.tray = &handOvers;
    connections.clientAdvise = &status;
    connections.statusTable = &status;
  }

  void Make(LinkTimings timings = FastTimings()) {
    link = std::make_unique<CPortHestara>(LinkPlatform{ports, tick, windows, ui}, portTable, &log, connections,
                                          timings);
  }
  void Open(const char* name = "COM2") {
    if (!link) Make();
    ASSERT_EQ(link->OpenPort(name, kMainWindow), kLinkOk);
  }
  void Queue(hestara::CCommand request) { link->QueueMessage(request); }
  // Feeds the bytes and waits until the reader has handled them.
  void Feed(FakeSerialLine& line, const Bytes& bytes) {
    line.Feed(bytes);
    ASSERT_TRUE(line.WaitReaderIdle());
  }
  Bytes WaitWritten(FakeSerialLine& line, std::size_t n) {
    EXPECT_TRUE(line.WaitWritten(n)) << "only " << line.Written().size() << " bytes written";
    return line.Written();
  }

  FakeSerialPorts ports;
  std::shared_ptr<FakeSerialLine> com2;
  FakePeriodicTimer tick;
  hestara::fakes::FakeWindowSystem windows;
  hestara::fakes::FakeUi ui;
  hestara::fakes::FakeCommsLog log;
  linktest::RecordingHandOvers handOvers;
  linktest::RecordingStatus status;
  CPortTable portTable;
  LinkConnections connections;
  std::unique_ptr<CPortHestara> link;
};

TEST_F(Link, A1OnHandshakeOnTheLine) {
  Open();
  Queue(Request(hestara::kCmdOn, 0, 0));
  EXPECT_EQ(WaitWritten(*com2, 2), (Bytes{0x04, 0x66}));
  Feed(*com2, {0x6A});
  EXPECT_EQ(WaitWritten(*com2, 3), (Bytes{0x04, 0x66, 0x00}));
  Feed(*com2, {0x55});
  EXPECT_EQ(WaitWritten(*com2, 5), (Bytes{0x04, 0x66, 0x00, 0x06, 0x62}));
  EXPECT_EQ(link->QueueSize(), 1u);
  Feed(*com2, {0x68});
  EXPECT_EQ(WaitWritten(*com2, 6), (Bytes{0x04, 0x66, 0x00, 0x06, 0x62, 0x00}));
  Feed(*com2, {0x55});
  EXPECT_TRUE(Eventually([&] { return link->QueueSize() == 0; }));
  link->ClosePort();
  EXPECT_EQ(com2->Written().size(), 6u);
  EXPECT_GE(log.Count("Open COM2 port"), 1);
  EXPECT_GE(log.Count("Output Thread: output data = 04 "), 1);
  EXPECT_GE(log.Count("Output Thread: output data = 62 "), 1);
  EXPECT_GE(log.Count("Input Thread: Rev 68"), 1);
  EXPECT_GE(log.Count("Output Thread: Entering Primary Wait State...zzzzz"), 1);
  EXPECT_GE(log.Count("Output Thread: awakened due to Command RTS event"), 1);
  handOvers.With([&] {
    EXPECT_NE(std::find(handOvers.icons.begin(), handOvers.icons.end(), kTrayTransmitting), handOvers.icons.end());
    EXPECT_NE(std::find(handOvers.icons.begin(), handOvers.icons.end(), kTrayReceiving), handOvers.icons.end());
    return 0;
  });
  EXPECT_EQ(com2->RestoreCount(), 1);
}

// The answer to a byte goes out before the lines about it are queued; once
// it is written every line is there, in order.
TEST_F(Link, LinesAboutAnAnswerFollowItsWrite) {
  Open();
  Queue(Request(hestara::kCmdOn, 0, 0));
  ASSERT_EQ(WaitWritten(*com2, 2), (Bytes{0x04, 0x66}));
  ASSERT_TRUE(Eventually([&] { return log.Count("Output Thread: output data = 66 ") == 1; }));
  com2->HoldWrites(true);
  com2->Feed({0x6A});
  ASSERT_TRUE(com2->WaitWriteBlocked());  // the acknowledgement is on its way
  EXPECT_EQ(log.Count("Checksum received: 6A"), 0);
  EXPECT_EQ(log.Count("Output thread: Sending PC_ACK"), 0);
  com2->HoldWrites(false);
  EXPECT_EQ(WaitWritten(*com2, 3), (Bytes{0x04, 0x66, 0x00}));
  ASSERT_TRUE(Eventually([&] { return log.Count("Output Thread: output data = 00 ") == 1; }));
  // In this order from the checksum on.
  const auto lines = log.Lines();
  auto it = lines.begin();
  for (const char* line : {"Checksum received: 6A", "Output thread: Sending PC_ACK",
                           "Output Thread: have data to write", "Output Thread: output data = 00 "}) {
    it = std::find(it, lines.end(), line);
    EXPECT_NE(it, lines.end()) << line;
  }
}

TEST_F(Link, PollWhileTheWriterIsBusyIsAnsweredAfterTheWrite) {
  Open();
  com2->HoldWrites(true);
  Queue(Request(hestara::kCmdOn, 0, 0));
  ASSERT_TRUE(com2->WaitWriteBlocked());  // 04 on its way
  Feed(*com2, {0x5A});
  EXPECT_EQ(link->State(), kStatePollDeferred);
  com2->HoldWrites(false);
  EXPECT_EQ(WaitWritten(*com2, 2), (Bytes{0x04, 0xC3}));
  Feed(*com2, {0x02, 0x66, 0x62});
  EXPECT_EQ(WaitWritten(*com2, 4), (Bytes{0x04, 0xC3, 0x04, 0x66}));  // sent again from its first byte
  handOvers.With([&] {
    EXPECT_EQ(handOvers.uploads, (std::vector<Bytes>{{0x02, 0x66, 0x62}}));
    return 0;
  });
}

// The interface repeats its poll until it sees the answer: a repeat read
// while the 0xC3 is still being written is the same poll. The upload after
// the one answer is read whole, and no second 0xC3 follows it.
TEST_F(Link, PollRepeatedWhileItsAnswerIsWrittenIsAnsweredOnce) {
  Open();
  // The writer waits in its primary wait: it is the one that writes the answer.
  ASSERT_TRUE(Eventually([&] { return log.Count("Output Thread: Entering Primary Wait State...zzzzz") >= 1; }));
  com2->HoldWrites(true);
  Feed(*com2, {0x5A});
  ASSERT_TRUE(com2->WaitWriteBlocked());  // C3 on its way
  Feed(*com2, {0x5A, 0x02, 0x66, 0x62});  // the repeat, then the upload
  handOvers.With([&] {
    EXPECT_EQ(handOvers.uploads, (std::vector<Bytes>{{0x02, 0x66, 0x62}}));
    return 0;
  });
  EXPECT_EQ(link->State(), kStateIdle);
  com2->HoldWrites(false);
  EXPECT_EQ(WaitWritten(*com2, 1), Bytes{0xC3});
  ASSERT_TRUE(Eventually([&] { return log.Count("Output Thread: output data = C3 ") == 1; }));
  EXPECT_EQ(link->State(), kStateIdle);
  EXPECT_EQ(com2->Written(), Bytes{0xC3});
}

TEST_F(Link, PowerFailPostsTheTimeChangeToTheNotificationWindow) {
  Open();
  Feed(*com2, {0xA5, 0xA5, 0xA5});
  EXPECT_EQ(windows.TimeChangesPosted().size(), 1u);
  EXPECT_EQ(windows.TimeChangesPosted()[0], kMainWindow);
}

TEST_F(Link, StatusReplyIsClosedWithPcAck) {
  Open();
  Queue(DataRequest(hestara::kCmdSingleByte, {0x8B}));
  EXPECT_EQ(WaitWritten(*com2, 1), Bytes{0x8B});
  Feed(*com2, Bytes(14, 0x11));
  EXPECT_EQ(WaitWritten(*com2, 2), (Bytes{0x8B, 0x00}));
  EXPECT_EQ(status.Count(), 2u);  // the client advise and the status table
}

TEST_F(Link, OpenPortTwiceChangesNothing) {
  Open();
  Feed(*com2, {0x55});  // registers the tick
  ASSERT_TRUE(link->TickRegistered());
  EXPECT_EQ(link->OpenPort("COM3", 5), kLinkOk);
  EXPECT_EQ(ports.OpenCount(2), 1);
  EXPECT_EQ(ports.OpenCount(3), 0);
  EXPECT_EQ(link->PortName(), "COM2");
  EXPECT_TRUE(link->TickRegistered());
  EXPECT_EQ(tick.RunningTimers(), 1);
  Feed(*com2, {0xA5});
  EXPECT_EQ(windows.TimeChangesPosted(), std::vector<hestara::platform::WindowHandle>{kMainWindow});
  Queue(Request(hestara::kCmdOn, 0, 0));
  EXPECT_EQ(WaitWritten(*com2, 2), (Bytes{0x04, 0x66}));
}

TEST_F(Link, OpenPortFailureShowsTheBoxAndLaterOpenDoesNothing) {
  Make();
  EXPECT_EQ(link->OpenPort("COM5", kMainWindow), kLinkFail);
  ASSERT_EQ(ui.boxes().size(), 1u);
  EXPECT_EQ(ui.boxes()[0].caption, "ERROR");
  EXPECT_EQ(ui.boxes()[0].text,
            "Unable to get Com port!  Please ensure your designated Com Port is available.");
  EXPECT_FALSE(link->ThreadsRunning());
  EXPECT_EQ(link->OpenPort("COM2", kMainWindow), kLinkOk);
  EXPECT_EQ(ports.OpenCount(2), 0);
}

TEST_F(Link, RefusedSettingsLeaveThePortOpenWithoutThreads) {
  com2->RefuseSettings(true);
  Open();
  EXPECT_TRUE(link->IsOpen());
  EXPECT_FALSE(link->ThreadsRunning());
  link->ClosePort();
  EXPECT_EQ(com2->RestoreCount(), 1);
}

TEST_F(Link, ClosePortOnANeverOpenedLink) {
  Make();
  EXPECT_EQ(link->ClosePort(), 0);
  EXPECT_EQ(link->ClosePort(), 0);
}

TEST_F(Link, ClosePortInterruptsABlockedWrite) {
  Open();
  com2->HoldWrites(true);
  Queue(Request(hestara::kCmdOn, 0, 0));
  ASSERT_TRUE(com2->WaitWriteBlocked());
  EXPECT_EQ(link->ClosePort(), 0);
  EXPECT_FALSE(link->ThreadsRunning());
  EXPECT_EQ(link->QueueSize(), 0u);
  EXPECT_TRUE(com2->Written().empty());
}

TEST_F(Link, ReopenPortWhileACommandIsHalfSent) {
  auto com3 = ports.AddPort(3);
  Open();
  Queue(Request(hestara::kCmdOn, 0, 0));
  Queue(Request(hestara::kCmdOff, 0, 0));
  WaitWritten(*com2, 2);
  ASSERT_EQ(link->State(), kStateWaitChecksum);
  EXPECT_EQ(link->ReopenPort("COM3"), kLinkOk);
  EXPECT_EQ(link->QueueSize(), 0u);
  EXPECT_EQ(link->State(), kStateIdle);
  EXPECT_TRUE(link->ThreadsRunning());
  EXPECT_GE(log.Count("Close COM2 port"), 1);
  EXPECT_GE(log.Count("Open COM3 port"), 1);
  EXPECT_EQ(com2->RestoreCount(), 1);
  Feed(*com3, {0x6A});  // the answer to the dropped chunk means nothing now
  EXPECT_TRUE(com3->Written().empty());
  Queue(Request(hestara::kCmdOn, 1, 0));
  EXPECT_EQ(WaitWritten(*com3, 2), (Bytes{0x04, 0xE6}));
  EXPECT_EQ(com2->Written().size(), 2u);
}

TEST_F(Link, FailedReopenLeavesTheLinkClosedUntilAReopenSucceeds) {
  Open();
  EXPECT_EQ(link->ReopenPort("COM6"), kLinkFail);
  EXPECT_FALSE(link->IsOpen());
  EXPECT_FALSE(link->ThreadsRunning());
  ASSERT_EQ(ui.boxes().size(), 1u);
  Queue(Request(hestara::kCmdOn, 0, 0));  // waits in the queue
  EXPECT_EQ(link->QueueSize(), 1u);
  EXPECT_EQ(link->OpenPort("COM2", kMainWindow), kLinkOk);
  EXPECT_FALSE(link->IsOpen());
  EXPECT_EQ(link->ReopenPort("COM2"), kLinkOk);
  EXPECT_TRUE(link->ThreadsRunning());
  Queue(Request(hestara::kCmdOn, 0, 0));
  EXPECT_EQ(WaitWritten(*com2, 2), (Bytes{0x04, 0x66}));
}

TEST_F(Link, QueueMessageTakesTheRequestWhateverItHolds) {
  Make();
  auto ignoredType = Request(hestara::kCmdOn, 0, 0);
  EXPECT_EQ(link->QueueMessage(ignoredType, 2), kLinkOk);
  EXPECT_EQ(ignoredType.bCommand, hestara::kCmdNone);
  auto unknown = Request(42);
  EXPECT_EQ(link->QueueMessage(unknown), kLinkOk);
  EXPECT_EQ(unknown.bCommand, hestara::kCmdNone);
  EXPECT_EQ(link->QueueSize(), 0u);
  auto on = Request(hestara::kCmdOn, 0, 0);
  link->QueueMessage(on, 3);
  EXPECT_EQ(link->QueueSize(), 1u);
}

TEST_F(Link, CommunicationsTestMakesAPortThatTheProbeMissedValid) {
  auto com3 = ports.AddPort(3, /*probeFinds=*/false);
  Make();
  link->ProbePorts();
  EXPECT_TRUE(link->IsValidPort(2));
  EXPECT_FALSE(link->IsValidPort(3));
  EXPECT_FALSE(link->IsValidPort(9));
  Open("COM3");
  portTable.bComTest = true;
  link->SetPortNumber(3);
  const Bytes clock = {0x9B, 0x1E, 0x69, 0x06, 0x1F, 0x04, 0x20};
  Queue(DataRequest(hestara::kCmdClock, clock));
  EXPECT_EQ(WaitWritten(*com3, 7), clock);
  Feed(*com3, {0xD0});  // 1E + 69 + 06 + 1F + 04 + 20, 9B left out
  WaitWritten(*com3, 8);
  EXPECT_TRUE(link->IsValidPort(3));
  EXPECT_FALSE(portTable.bComTest);
  handOvers.With([&] {
    ASSERT_EQ(handOvers.notices.size(), 2u);
    EXPECT_EQ(handOvers.notices[0].id, 0xCBu);
    EXPECT_EQ(handOvers.notices[1].id, 0xCAu);
  });
}

TEST_F(Link, ChecksumTimeoutOnTheTickSendsTheNextChunk) {
  Open();
  Queue(Request(hestara::kCmdOn, 0, 0));
  WaitWritten(*com2, 2);
  tick.Advance(2499);
  EXPECT_EQ(com2->Written().size(), 2u);
  tick.Advance(1);
  EXPECT_EQ(WaitWritten(*com2, 4), (Bytes{0x04, 0x66, 0x06, 0x62}));
  EXPECT_TRUE(Eventually([&] { return log.Count("Checksum message timeout") == 1; }));
}

TEST_F(Link, IdleCountdownUnregistersTheTickAndTheNextByteRegistersIt) {
  LinkTimings timings = FastTimings();
  timings.iIdleReload = 5000;
  timings.iTimerRunOut = 100;
  Make(timings);
  Open();
  EXPECT_FALSE(link->TickRegistered());  // nothing moved yet
  Feed(*com2, {0x55});
  EXPECT_TRUE(link->TickRegistered());
  EXPECT_EQ(tick.FineResolutionDepth(), 1);
  tick.Advance(5000);
  EXPECT_TRUE(link->TickRegistered());
  tick.Advance(1);
  EXPECT_FALSE(link->TickRegistered());
  tick.Advance(101);  // the run-out
  EXPECT_EQ(tick.RunningTimers(), 0);
  EXPECT_EQ(tick.FineResolutionDepth(), 0);

  Feed(*com2, {0x55});
  EXPECT_TRUE(link->TickRegistered());
  EXPECT_EQ(tick.RunningTimers(), 1);
  Queue(Request(hestara::kCmdOn, 0, 0));
  WaitWritten(*com2, 2);
  tick.Advance(2500);  // the time-outs work as before
  EXPECT_EQ(WaitWritten(*com2, 4), (Bytes{0x04, 0x66, 0x06, 0x62}));
  link->ClosePort();
  EXPECT_FALSE(link->TickRegistered());
  EXPECT_EQ(tick.RunningTimers(), 0);
  EXPECT_EQ(tick.FineResolutionDepth(), 0);
}

// With nothing to count the tick sleeps until the idle countdown's end; a
// byte that arms a time-out wakes it, and it runs every millisecond until the
// time-out has run out.
TEST_F(Link, AnIdleTickSleepsAndATimeOutMakesItCountEveryMillisecond) {
  LinkTimings timings = FastTimings();
  timings.iIdleReload = 5000;
  Make(timings);
  Open();
  Feed(*com2, {0x55});
  tick.Advance(1);
  EXPECT_EQ(tick.MsToNextCall(), 5000);  // the rest of the idle countdown
  tick.Advance(3000);
  EXPECT_EQ(tick.Calls(), 1);

  Feed(*com2, {0x5A});  // a poll: answered, the receive time-out armed
  EXPECT_EQ(WaitWritten(*com2, 1), Bytes{0xC3});
  EXPECT_EQ(tick.MsToNextCall(), 1);
  const int before = tick.Calls();
  tick.Advance(2499);
  EXPECT_EQ(tick.Calls(), before + 2499);
  EXPECT_EQ(log.Count("Receive message timeout"), 0);
  tick.Advance(1);
  EXPECT_TRUE(Eventually([&] { return log.Count("Receive message timeout") == 1; }));
  EXPECT_EQ(link->State(), kStateIdle);
  tick.Advance(1);
  EXPECT_EQ(tick.MsToNextCall(), 5000);  // asleep again
  EXPECT_TRUE(link->TickRegistered());
}

TEST_F(Link, ARestartDuringALongSleepRunsTheWholeIdleCountdownFromTheRestart) {
  LinkTimings timings = FastTimings();
  timings.iIdleReload = 5000;
  timings.iTimerRunOut = 100;
  Make(timings);
  Open();
  Feed(*com2, {0x55});
  tick.Advance(3000);   // asleep since the first millisecond
  Feed(*com2, {0x55});  // restarts the countdown
  tick.Advance(5000);
  EXPECT_TRUE(link->TickRegistered());
  tick.Advance(1);
  EXPECT_FALSE(link->TickRegistered());
  EXPECT_EQ(tick.Calls(), 3);  // at the start, after the restart, at the end
  tick.Advance(101);  // the run-out
  EXPECT_EQ(tick.RunningTimers(), 0);
  EXPECT_EQ(tick.FineResolutionDepth(), 0);
}

TEST_F(Link, RefusedTimerIsTriedAgainAfterTheNextByte) {
  Open();
  tick.RefuseStart(true);
  Feed(*com2, {0x55});
  EXPECT_FALSE(link->TickRegistered());
  tick.RefuseStart(false);
  Feed(*com2, {0x55});
  EXPECT_TRUE(link->TickRegistered());
}

TEST_F(Link, DeviceGoneIsTracedAndRetriedUntilItComesBack) {
  Open();
  com2->SetGone(true);
  EXPECT_TRUE(Eventually([&] { return com2->ReadFailures() >= 3; }));
  EXPECT_GE(log.Count("Input Thread: Unknown problem encountered"), 2);
  com2->SetGone(false);
  Feed(*com2, {0x5A});
  EXPECT_EQ(WaitWritten(*com2, 1), Bytes{0xC3});
}

TEST_F(Link, FailedWriteIsTracedAndTheSameByteWrittenAgain) {
  Open();
  com2->FailWrites(2);
  Queue(Request(hestara::kCmdOn, 0, 0));
  EXPECT_EQ(WaitWritten(*com2, 2), (Bytes{0x04, 0x66}));
  EXPECT_EQ(com2->WriteFailures(), 2);
  EXPECT_EQ(log.Count("Output Thread: Unknown problem encountered"), 2);
  // Each failure closed the line (stopping the reader's wait) and opened it again.
  EXPECT_EQ(ports.OpenCount(2), 3);
  EXPECT_EQ(com2->RestoreCount(), 2);
  EXPECT_TRUE(Eventually([&] { return log.Count("Line back: COM2 (/dev/fake1) open again after 1 attempts") == 2; }));
  EXPECT_TRUE(ui.boxes().empty());
}

// An answer to a received byte that cannot be written (the 00 after a
// checksum, the next chunk's first byte after a 55): the line is lost and,
// once back, the command goes again from its first byte, whole and once.
TEST_F(Link, FailedWriteOfAnAnswerLosesTheLineAndTheCommandGoesAgainWhole) {
  struct Case {
    const char* name;
    Bytes before;          // the interface's bytes before the failing answer
    std::size_t sent;      // the link's bytes written by then
    std::uint8_t trigger;  // the interface's byte that the failing write answers
  };
  for (const Case& c : {Case{"the 00 after the checksum", {}, 2, 0x6A}, Case{"the next chunk after 55", {0x6A}, 3, 0x55}}) {
    SCOPED_TRACE(c.name);
    link.reset();
    com2 = ports.AddPort(2);  // a fresh line for each case
    const int problems = log.Count("Output Thread: Unknown problem encountered");
    auto linesBack = [&] {
      int n = 0;
      for (const auto& line : log.Lines()) n += line.rfind("Line back: COM2 ", 0) == 0 ? 1 : 0;
      return n;
    };
    const int back = linesBack();
    Open();
    Queue(Request(hestara::kCmdOn, 0, 0));
    ASSERT_EQ(WaitWritten(*com2, 2), (Bytes{0x04, 0x66}));
    for (const std::uint8_t b : c.before) Feed(*com2, {b});
    const Bytes firstChunk{0x04, 0x66, 0x00};
    Bytes expected(firstChunk.begin(), firstChunk.begin() + static_cast<std::ptrdiff_t>(c.sent));
    ASSERT_EQ(WaitWritten(*com2, c.sent), expected);
    com2->FailWrites(1);
    Feed(*com2, {c.trigger});
    expected.insert(expected.end(), {0x04, 0x66});
    EXPECT_EQ(WaitWritten(*com2, expected.size()), expected);
    EXPECT_EQ(com2->WriteFailures(), 1);
    EXPECT_TRUE(Eventually([&] { return linesBack() == back + 1; }));
    EXPECT_EQ(log.Count("Output Thread: Unknown problem encountered"), problems + 1);
    Feed(*com2, {0x6A});
    expected.push_back(0x00);
    EXPECT_EQ(WaitWritten(*com2, expected.size()), expected);
    link->ClosePort();
    EXPECT_EQ(com2->Written(), expected);
  }
}

// A line that goes away: the device vanishes (reads and writes fail, it
// cannot be opened), comes back later as a new device on the same port.
class LineAway : public Link {
 protected:
  static LinkTimings Timings() {
    LinkTimings t = FastTimings();
    t.iReopenInterval = 20;
    return t;
  }
  void Vanish() {
    ports.RemovePort(2);
    com2->SetGone(true);
  }
  int OpensOf(int n) { return ports.OpenCount(n); }
  const std::string lost = "Line lost: COM2 (/dev/fake1) hung up or vanished; opening it again every 20 ms";
};

TEST_F(LineAway, QueuedCommandsReachTheLineWhenItIsBack) {
  Make(Timings());
  Open();
  Queue(Request(hestara::kCmdOn, 0, 0));
  WaitWritten(*com2, 2);  // A1's address chunk is out, its checksum awaited
  Vanish();
  ASSERT_TRUE(Eventually([&] { return link->ReopenAttempts() >= 3; }));
  EXPECT_TRUE(link->LineLost());
  EXPECT_FALSE(link->IsOpen());
  Queue(Request(hestara::kCmdOff, 0, 0));  // sent meanwhile
  EXPECT_EQ(link->QueueSize(), 2u);
  EXPECT_EQ(log.Count(lost), 1);  // once, whatever the number of attempts
  EXPECT_EQ(log.Count("Input Thread: Unknown problem encountered"), 1);
  EXPECT_EQ(com2->ReadFailures(), 1);  // the lost device is closed, not read again
  EXPECT_EQ(com2->RestoreCount(), 1);
  EXPECT_TRUE(ui.boxes().empty());  // no message box for a line that went away
  tick.Advance(1);
  EXPECT_FALSE(link->TickRegistered());  // nothing to count while away

  auto back = ports.AddPort(2);
  // A1 On again from its first byte, then A1 Off.
  EXPECT_EQ(WaitWritten(*back, 2), (Bytes{0x04, 0x66}));
  EXPECT_FALSE(link->LineLost());
  EXPECT_EQ(link->State(), kStateWaitChecksum);
  // Each answer once the byte it answers is out: {reply, bytes written after it}.
  const std::pair<std::uint8_t, std::size_t> script[] = {{0x6A, 3}, {0x55, 5}, {0x68, 6},  {0x55, 8},
                                                         {0x6A, 9}, {0x55, 11}, {0x69, 12}, {0x55, 12}};
  for (const auto& [reply, written] : script) {
    Feed(*back, {reply});
    WaitWritten(*back, written);
  }
  ASSERT_TRUE(Eventually([&] { return link->QueueSize() == 0; }));
  EXPECT_EQ(back->Written(),
            (Bytes{0x04, 0x66, 0x00, 0x06, 0x62, 0x00, 0x04, 0x66, 0x00, 0x06, 0x63, 0x00}));
  const int attempts = link->ReopenAttempts();
  EXPECT_EQ(log.Count("Line back: COM2 (/dev/fake1) open again after " + std::to_string(attempts) + " attempts"), 1);
  EXPECT_TRUE(link->TickRegistered());
  EXPECT_EQ(OpensOf(2), 2);
}

TEST_F(LineAway, NoBusyLoopWhileAway) {
  LinkTimings timings = Timings();
  timings.iReopenInterval = 100;
  Make(timings);
  Open();
  Vanish();
  ASSERT_TRUE(Eventually([&] { return link->ReopenAttempts() >= 1; }));
  Queue(Request(hestara::kCmdOn, 0, 0));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // About five attempts; a spinning thread would make thousands.
  EXPECT_LE(link->ReopenAttempts(), 20);
  EXPECT_EQ(com2->ReadFailures(), 1);
  EXPECT_EQ(com2->WriteFailures(), 0);  // the writer waits for the line
  EXPECT_EQ(log.Count("Output Thread: awakened due to Command RTS event"), 0);
}

TEST_F(LineAway, ClosingOrSwitchingWhileAway) {
  auto com3 = ports.AddPort(3);
  Make(Timings());
  Open();
  Vanish();
  ASSERT_TRUE(Eventually([&] { return link->ReopenAttempts() >= 2; }));
  Queue(Request(hestara::kCmdOn, 0, 0));
  // A switch drops the queue and starts on the new port as usual.
  EXPECT_EQ(link->ReopenPort("COM3"), kLinkOk);
  EXPECT_FALSE(link->LineLost());
  EXPECT_EQ(link->QueueSize(), 0u);
  Queue(Request(hestara::kCmdOn, 1, 0));
  EXPECT_EQ(WaitWritten(*com3, 2), (Bytes{0x04, 0xE6}));
  // The new port goes away too; closing ends the reopening at once.
  ports.RemovePort(3);
  com3->SetGone(true);
  ASSERT_TRUE(Eventually([&] { return link->LineLost(); }));
  EXPECT_EQ(link->ClosePort(), 0);
  EXPECT_FALSE(link->ThreadsRunning());
  EXPECT_FALSE(link->IsOpen());
  const int attempts = link->ReopenAttempts();
  ports.AddPort(3);
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  EXPECT_EQ(link->ReopenAttempts(), attempts);
  EXPECT_EQ(OpensOf(3), 1);
}

TEST_F(LineAway, ADeviceThatOpensButRefusesItsSettingsIsTriedAgain) {
  Make(Timings());
  Open();
  Vanish();
  ASSERT_TRUE(Eventually([&] { return link->ReopenAttempts() >= 1; }));
  auto back = ports.AddPort(2);
  back->RefuseSettings(true);
  ASSERT_TRUE(Eventually([&] { return back->ApplyCount() >= 2; }));
  EXPECT_TRUE(link->LineLost());
  back->RefuseSettings(false);
  ASSERT_TRUE(Eventually([&] { return !link->LineLost(); }));
  Queue(Request(hestara::kCmdOn, 0, 0));
  EXPECT_EQ(WaitWritten(*back, 2), (Bytes{0x04, 0x66}));
}

// The line is opened again only on the device it had: the link hands the
// lost port's identity to the serial layer, says why a device is refused
// (once for each reason), keeps its queue and goes on waiting.
TEST_F(LineAway, ADeviceThatIsNotTheOneItHadIsNotTakenBack) {
  Make(Timings());
  hestara::platform::SerialDeviceIdentity had;
  had.kind = hestara::platform::SerialDeviceIdentity::Kind::kUsbAdapter;
  had.device = 0xBC00;
  had.usbSerial = "A1B2";
  ports.SetIdentity(2, had);
  Open();
  Queue(Request(hestara::kCmdOn, 0, 0));
  WaitWritten(*com2, 2);
  Vanish();
  ports.SetNotTheSame(2, "the USB adapter there has serial number \"C3\", not \"A1B2\"");
  auto other = ports.AddPort(2);
  const int before = link->ReopenAttempts();
  ASSERT_TRUE(Eventually([&] { return link->ReopenAttempts() >= before + 4; }));
  EXPECT_TRUE(link->LineLost());
  EXPECT_TRUE(other->Written().empty());
  EXPECT_EQ(log.Count("Line not taken back: COM2 (/dev/fake1): the USB adapter there has serial number \"C3\", "
                      "not \"A1B2\"; still waiting"),
            1);
  ports.SetNotTheSame(2, "the pseudo-terminal is held open by process 42");
  ASSERT_TRUE(Eventually([&] {
    return log.Count("Line not taken back: COM2 (/dev/fake1): the pseudo-terminal is held open by process 42; "
                     "still waiting") == 1;
  }));
  for (const auto& was : ports.ReopenedAs()) {
    EXPECT_EQ(was.kind, had.kind);
    EXPECT_EQ(was.device, had.device);
    EXPECT_EQ(was.usbSerial, had.usbSerial);
  }
  EXPECT_EQ(link->QueueSize(), 1u);

  // The adapter it had is back.
  ports.SetNotTheSame(2, "");
  ASSERT_TRUE(Eventually([&] { return !link->LineLost(); }));
  EXPECT_EQ(WaitWritten(*other, 2), (Bytes{0x04, 0x66}));
}

TEST_F(Link, HandOversMayQueueFromInsideTheEngine) {
  Open();
  handOvers.onParse = [&] {
    auto ack = std::make_unique<hestara::CPortCommand>();
    ack->BuildHailAck(0x69);
    link->QueueAtFront(std::move(ack));
    auto request = Request(hestara::kCmdOff, 0, 0);
    link->QueueMessageFromEngine(request);
  };
  Feed(*com2, {0x5A});
  WaitWritten(*com2, 1);
  Feed(*com2, {0x02, 0x66, 0x68});
  EXPECT_EQ(WaitWritten(*com2, 3), (Bytes{0xC3, 0x06, 0x69}));
  EXPECT_EQ(link->QueueSize(), 2u);
}

TEST_F(Link, CollaboratorsConnectedAfterTheLinkReceiveTheUploads) {
  const LinkConnections all = connections;
  connections = {};
  Open();
  Feed(*com2, {0x5A});
  WaitWritten(*com2, 1);
  Feed(*com2, {0x01, 0x00});
  link->SetConnections(all);
  Feed(*com2, {0x5A});
  WaitWritten(*com2, 2);  // the interface sends its length after the C3
  Feed(*com2, {0x01, 0x66});
  handOvers.With([&] {
    EXPECT_EQ(handOvers.uploads, (std::vector<Bytes>{{0x01, 0x66}}));
    return 0;
  });
}

TEST_F(Link, DestroyingARunningLinkStopsEverything) {
  Open();
  Feed(*com2, {0x55});
  Queue(Request(hestara::kCmdOn, 0, 0));
  WaitWritten(*com2, 2);
  link.reset();
  EXPECT_EQ(tick.RunningTimers(), 0);
  EXPECT_EQ(tick.FineResolutionDepth(), 0);
  EXPECT_EQ(com2->RestoreCount(), 1);
}

}  // namespace
}  // namespace gantrel
