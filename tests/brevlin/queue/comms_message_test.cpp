// The driver's notifications row by row, and the receive time-out: the
// unanswered poll, the interface's own requests found in the buffer, the
// retries and the reset after the sixth silence.
#include <functional>

#include "tests/brevlin/brevlin_fixture.h"

namespace brevlin::testing {
namespace {

// Both messages are a header byte and a code byte. 0x04 heads an address and 0x06 a function; in
// 0x66 the high nibble is house A's code 6 and the low nibble unit 1's code 6, and 0x62 is On (2)
// for the same house.
const Bytes kA1{0x04, 0x66};
const Bytes kA1On{0x06, 0x62};

// The tests share one pattern: StartA1On() puts one message on the line and one behind it, then
// DriverSays() plays a driver notification or FireRx() a silence, and the test looks at what was
// written, what is still queued and which timer runs.
class CommsMessageTest : public BrevlinFixture {
 protected:
  // A1 is in progress, A1 On waits behind it.
  void StartA1On() {
    // The first message starts at once because the driver is idle. It stays at the front of the
    // queue until the driver reports ready, so both messages are queued at this point.
    queue.QueueMessage(kA1, kTypeStandard);
    queue.QueueMessage(kA1On, kTypeStandard);
    // Written() hands back only what was sent since its last call. Calling it here uses up the
    // first A1, so a later kA1 in a result means that the message was sent again.
    ASSERT_EQ(Written(), std::vector<Bytes>{kA1});
    // Lines from the start itself would otherwise count in the later checks of the screen.
    screen.lines.clear();
  }
  // Copies only the valid bytes of each node, so the result compares directly with lists of byte
  // strings.
  std::vector<Bytes> Queued() const {
    std::vector<Bytes> out;
    for (const auto& item : queue.qQueueBase()) out.emplace_back(item.bytes().begin(), item.bytes().end());
    return out;
  }
};

// One notification and everything it may change. The buffer's size also serves as the position the
// driver reports.
struct Row {
  const char* name;
  std::uint8_t tx;
  std::uint8_t rx;
  Bytes buffer;
  bool comTest;
  std::vector<Bytes> written;            // reaching the driver afterwards
  std::optional<std::uint32_t> rxTimer;  // the receive timer afterwards
  std::vector<Bytes> queued;
  // What the application window is sent; empty where the notification is handled without telling
  // it.
  std::vector<RecordingApp::Sent> app;
};

TEST_F(CommsMessageTest, EveryRowOfTheNotification) {
  // Fourteen different values, 0xA0 to 0xAD, so a reply that was shifted or cut short on its way
  // to the application would not compare equal.
  Bytes reply(14);
  for (std::size_t i = 0; i < reply.size(); ++i) reply[i] = static_cast<std::uint8_t>(0xA0 + i);
  const std::string ack(kAcknowledgeText);
  // The queue column tells whether the message in progress is finished. Ready and the status reply
  // remove kA1 and start kA1On; the other rows keep both, and after an upload or a macro block kA1
  // is written a second time.
  const Row rows[] = {
      {"checksum matched: the acknowledge, 8000 ms", hestara::kTxChecksumMatched, 0, {}, false, {{0x00}},
       kRxAfterAckPeriodMs, {kA1, kA1On}, {}},
      {"checksum matched in a test: told to the window", hestara::kTxChecksumMatched, 0, {}, true, {{0x00}},
       kRxAfterAckPeriodMs, {kA1, kA1On}, {{kAppAcknowledge, Bytes(ack.begin(), ack.end())}}},
      {"ready: removed, the next started", hestara::kTxReady, 0, {}, false, {kA1On}, kRxPeriodMs, {kA1On}, {}},
      {"ready in a test: passed", hestara::kTxReady, 0, {}, true, {kA1On}, kRxPeriodMs, {kA1On},
       {{kAppCommTestRetry, Word(0x1FFFF)}}},
      {"poll: answered, 1000 ms", 0, hestara::kRxPoll, {}, false, {{0xC3}}, kRxPeriodMs, {kA1, kA1On}, {}},
      {"upload: decoded, the message started again", 0, hestara::kRxUpload, {0x03, 0x02, 0x66, 0x62}, false, {kA1},
       kRxPeriodMs, {kA1, kA1On}, {}},
      {"macro block: replayed", 0, hestara::kRxMacroBlock, {0x80, 0x10}, false, {kA1}, kRxPeriodMs, {kA1, kA1On}, {}},
      {"status reply: passed on, the first removed", 0, hestara::kRxStatusReply, reply, false, {kA1On}, kRxPeriodMs,
       {kA1On}, {{kAppInterfaceStatus, reply}}},
  };
  // The rows share one fixture, so the recorders, the queue, the driver block and the receive
  // timer are put back before each one.
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    status = {};
    receive = {};
    app.sent.clear();
    queue.DropAll();
    // Flags left by the previous row would make the driver look busy, and the next A1 would be
    // queued without being started.
    queue.ddData() = {};
    queue.ddData().bInterface = hestara::kModelRV22T;
    // A timer from the row before, such as the 8000 ms one after an acknowledge, must not carry
    // over.
    windows.KillTimer(main, kRxTimer);
    StartA1On();
    // Set only after the start, so the test mode affects the notification and not the queueing of
    // the two messages.
    queue.bComTest = r.comTest;
    // The list of opens grows through all rows, so only the difference across this notification is
    // meaningful.
    const std::size_t opensBefore = devices.opens.size();

    DriverSays(r.tx, r.rx, r.buffer, static_cast<std::uint8_t>(r.buffer.size()));

    EXPECT_EQ(Written(), r.written);
    EXPECT_EQ(RxTimer(), r.rxTimer);
    EXPECT_EQ(Queued(), r.queued);
    EXPECT_EQ(app.sent, r.app);
    // Only the first four bytes are compared, because that is as much as the driver supplied. The
    // size is asserted first so that decoded[0] exists.
    if (r.rx == hestara::kRxUpload) {
      ASSERT_EQ(receive.decoded.size(), 1u);
      EXPECT_EQ(Bytes(receive.decoded[0].begin(), receive.decoded[0].begin() + 4), r.buffer);
    }
    if (r.rx == hestara::kRxMacroBlock) {
      EXPECT_EQ(receive.played.size(), 1u);
    }
    if (r.rx == hestara::kRxStatusReply) {
      EXPECT_EQ(status.replies, 1);
      EXPECT_EQ(status.applied, 1);
    }
    // Ready ends a communications test as well as the message: the retry count and the test flag
    // are both cleared.
    if (r.tx == hestara::kTxReady) {
      EXPECT_EQ(queue.bRetry(), 0);
      EXPECT_FALSE(queue.bComTest);
      // The end of a test opens the comms device afresh.
      EXPECT_EQ(devices.opens.size(), opensBefore + (r.comTest ? 1 : 0));
    }
  }
}

// A time request outranks whatever is queued: A1 and the waiting A1 On are dropped, and the clock
// and the ring byte take their place.
TEST_F(CommsMessageTest, TimeRequestDropsTheQueueAndSendsTheClockAndRing) {
  StartA1On();
  // The started flag is still set, so the request arrives in the middle of a transmission.
  DriverSays(hestara::kTxStarted, hestara::kRxTimeRequest);
  const auto written = Written();
  ASSERT_EQ(written.size(), 1u);
  // Seven bytes headed 0x9B are the RV22T's clock. The ring byte is not written yet because it
  // waits for the clock to be finished.
  EXPECT_EQ(written[0].size(), 7u);
  EXPECT_EQ(written[0][0], 0x9B);
  ASSERT_EQ(queue.qQueueBase().size(), 2u);  // the clock in progress, the ring byte
  EXPECT_EQ(queue.qQueueBase()[0].chType, kTypeBlock);
  EXPECT_EQ(Bytes(queue.qQueueBase()[1].bytes().begin(), queue.qQueueBase()[1].bytes().end()), (Bytes{0xEB}));
  EXPECT_EQ(queue.ddData().bInterface, hestara::kModelRV22T);
}

// This request differs from the first by its flag alone, and that is enough to switch the model:
// the driver block, the saved setting and the GUI all follow, and the clock takes the RP20T's
// eight-byte form.
TEST_F(CommsMessageTest, SecondTimeRequestMakesTheModelRP20T) {
  // The GUI window has to exist before the request arrives, as the notice is sent while the
  // request is handled.
  const auto gui = windows.OpenWindow("ZorvGUIClass", "Hestara", *this);
  StartA1On();
  DriverSays(0, hestara::kRxTimeRequestRp20);
  const auto written = Written();
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0].size(), 8u);
  EXPECT_EQ(written[0][0], 0x7B);
  // One item more than for the RV22T, since the wake-up timer is queued only for the RP20T.
  ASSERT_EQ(queue.qQueueBase().size(), 3u);  // clock, wake-up timer, ring
  EXPECT_EQ(queue.qQueueBase()[1].szMessage[0], 0xCB);
  EXPECT_EQ(queue.qQueueBase()[2].szMessage[0], 0xEB);
  EXPECT_EQ(queue.ddData().bInterface, hestara::kModelRP20T);
  EXPECT_EQ(settings.GetDefault("Software\\Zorv\\Hestara(TM)\\Interface"), "RP20T");
  const auto toGui = windows.MessagesTo(gui);
  ASSERT_EQ(toGui.size(), 1u);
  EXPECT_EQ(toGui[0].wParam, 193u);
  // 1 stands for the RP20T; a change back to the RV22T is told with 0.
  EXPECT_EQ(toGui[0].lParam, 1u);
}

// Only the value 1 counts as a driver notification. Others are turned away before the driver is
// asked for its data, which is why no device call may appear.
TEST_F(CommsMessageTest, NotificationOtherThanOneIsIgnored) {
  StartA1On();
  // The start of A1 has made device calls of its own, which would hide the absence of new ones.
  devices.calls.clear();
  EXPECT_EQ(queue.ProcessCommsMessage(0), 0);
  EXPECT_EQ(queue.ProcessCommsMessage(2), 0);
  EXPECT_FALSE(queue.OnDriverNotification(2));
  EXPECT_TRUE(devices.calls.empty());
}

// A received flag, a transmit flag and a time-out each give the monitor a different lParam, in the
// order in which they happen.
TEST_F(CommsMessageTest, MonitorWindowIsToldOfEachNotificationAndTimeOut) {
  // Same window class as the bridge but another title, so the title is what tells the two apart.
  const auto monitor = windows.OpenWindow("ZorvClass", "Monitor", *this);
  StartA1On();
  DriverSays(0, hestara::kRxPoll);
  DriverSays(hestara::kTxChecksumMatched, 0);
  FireRx();
  std::vector<std::uint32_t> lParams;
  for (const auto& m : windows.MessagesTo(monitor)) {
    EXPECT_EQ(m.wParam, kMonitorNotice);
    lParams.push_back(m.lParam);
  }
  EXPECT_EQ(lParams, (std::vector<std::uint32_t>{kMonitorReceived, kMonitorNotified, kMonitorTimeOut}));
}

// While suspended, the bridge neither answers a poll nor acts on a time-out. Sending the same poll
// after the suspension ends shows that the suspension was what held the answer back.
TEST_F(CommsMessageTest, NothingWhileSuspendedOrWithoutTheDriver) {
  StartA1On();
  link.SetSuspended(true);
  DriverSays(0, hestara::kRxPoll);
  EXPECT_TRUE(Written().empty());
  EXPECT_TRUE(queue.OnTimer(kRxTimer));  // taken, and ignored
  EXPECT_TRUE(screen.lines.empty());
  link.SetSuspended(false);
  DriverSays(0, hestara::kRxPoll);
  EXPECT_EQ(Written(), (std::vector<Bytes>{{0xC3}}));
}

// A poll that is answered but brings no upload must not block the queue. The time-out clears the
// received flag and sends A1 again without counting a retry, because the interface was not silent.
TEST_F(CommsMessageTest, PollWithoutUploadResumesTransmission) {
  StartA1On();
  DriverSays(0, hestara::kRxPoll);
  ASSERT_EQ(Written(), (std::vector<Bytes>{{0xC3}}));
  ASSERT_TRUE(FireRx());
  EXPECT_TRUE(screen.Has("Timer: Time Out"));
  EXPECT_EQ(queue.ddData().bReceivedFlags, hestara::kRxIdle);
  EXPECT_EQ(Written(), std::vector<Bytes>{kA1});  // no retry counted: the message again
  EXPECT_EQ(queue.bRetry(), 0);
  EXPECT_EQ(RxTimer(), kRxPeriodMs);
}

struct FoundCase {
  std::uint8_t byte;
  const char* line;
  std::uint8_t flags;
  // Left empty for the time requests: their answer is a clock whose bytes depend on the time, so
  // the test looks at its first byte only.
  std::vector<Bytes> written;  // the answer after the posted notification
};

// The receive time-out looks at the byte at the driver's position. Here the position is 2, so
// buffer[2] is read as the request and the two bytes before it are passed over.
TEST_F(CommsMessageTest, InterfaceRequestFoundAtTheBufferPosition) {
  const FoundCase cases[] = {
      {0x5A, "Interface Tx: Poll Request", hestara::kRxPoll, {{0xC3}}},
      {0xA5, "Interface Tx: Time Request", hestara::kRxTimeRequest, {}},
      {0xA6, "Interface Tx: Time Request", hestara::kRxTimeRequestRp20, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.byte));
    queue.DropAll();
    queue.ddData() = {};
    queue.ddData().bInterface = hestara::kModelRV22T;
    StartA1On();
    // The driver kept two bytes of noise and the request after them.
    DriverSays(hestara::kTxStarted, 0, {0x11, 0x22, c.byte}, 2);
    // Needed so that the first block found below is the one written by the time-out and not the
    // one from the start of A1.
    devices.calls.clear();
    ASSERT_TRUE(FireRx());
    EXPECT_TRUE(screen.Has(c.line));
    // The block as written before the notification is handled.
    const auto first = *hestara::UnpackDriverData(devices.CallsWith(hestara::kIoctlWriteBlock)[0].input);
    // The transmission is given up and the position rewound, and the received flag is set as if
    // the driver had reported the request itself.
    EXPECT_EQ(first.bTransmitFlags, 0);
    EXPECT_EQ(first.bPos, 0);
    EXPECT_EQ(first.bReceivedFlags, c.flags);
    // A request found in the buffer is a sign of life, so it does not count towards the six
    // silences.
    EXPECT_EQ(queue.bRetry(), 0);
    // The notification is posted, not handled inside the time-out. Without pumping the messages
    // the answer would not be written yet.
    windows.Pump();  // the notification posted to the own window
    auto written = Written();
    if (c.byte == 0x5A) {
      EXPECT_EQ(written, c.written);
    } else {
      ASSERT_FALSE(written.empty());  // the clock
      // The byte decides the model and with it the clock's header: 0xA6 leads to the RP20T's 0x7B,
      // 0xA5 to the RV22T's 0x9B.
      EXPECT_EQ(written[0][0], c.byte == 0xA6 ? 0x7B : 0x9B);
    }
  }
}

// A1 goes out once at the start and again after silences one to five, six sends in all. The sixth
// silence sends nothing: it empties the queue, stops the timer and shows the notice.
TEST_F(CommsMessageTest, SilenceIsRetriedAndTheSixthResetsWithNotice73) {
  settings.SetDefault("Software\\Zorv\\Hestara(TM)\\Interface", "RP20T");
  // Starting as an RP20T makes the fall back to the RV22T in the reset visible.
  queue.ddData().bInterface = hestara::kModelRP20T;
  // Fixes the time that heads the notice's caption.
  clock.SetLocal(hestara::fakes::LocalTm(17, 9, 7, 0, 0));
  StartA1On();
  int sends = 1;
  hestara::tagDRVDATA block{};
  // FireRx() fails once the reset has stopped the timer, which ends the loop; the bound of ten
  // only guards against a timer that never stops.
  for (int fire = 0; fire < 10 && FireRx(); ++fire) {
    // Overwritten at each silence, so after the loop it holds the block the reset wrote.
    block = LastBlock();
    sends += static_cast<int>(Written().size());
  }
  EXPECT_EQ(sends, kTotalRetries);  // a message is sent at most six times
  int retries = 0;
  for (const auto& l : screen.lines) retries += l == "Time Out: Tx Retry";
  EXPECT_EQ(retries, kTotalRetries - 1);
  EXPECT_TRUE(screen.Has("Time Out: Reset Queues"));
  EXPECT_FALSE(RxTimer().has_value());
  EXPECT_TRUE(queue.qQueueBase().empty());
  EXPECT_EQ(queue.bRetry(), 0);
  EXPECT_EQ(block.bTransmitFlags, 0);
  EXPECT_EQ(block.bReceivedFlags, 0);
  EXPECT_EQ(block.bInterface, hestara::kModelRV22T);  // the next time request tells the model again
  ASSERT_EQ(ui.allNotices().size(), 1u);
  EXPECT_EQ(ui.allNotices()[0].caption, "17:09:07 Hestara(TM): Warning (73)");
  EXPECT_EQ(ui.allNotices()[0].text, strings.Get(ids::kInterfaceBusy));
  EXPECT_EQ(ui.allNotices()[0].style, hestara::kMbIconHand);
  EXPECT_TRUE(ui.allNotices()[0].modal);
  // Retry counts go to the application only during a communications test.
  EXPECT_TRUE(app.sent.empty());
}

// The application hears the counts 1 to 5 and then 0xFFFF for the failure. That message replaces
// the modal notice, and the failure also ends the test mode.
TEST_F(CommsMessageTest, CommunicationsTestCountsItsRetriesAndFailsQuietly) {
  StartA1On();
  queue.bComTest = true;
  for (int fire = 0; fire < 10 && FireRx(); ++fire) Written();
  std::vector<RecordingApp::Sent> expected;
  for (std::uint32_t retry = 1; retry < kTotalRetries; ++retry) expected.push_back({kAppCommTestRetry, Word(retry)});
  expected.push_back({kAppCommTestRetry, Word(0xFFFF)});
  EXPECT_EQ(app.sent, expected);
  EXPECT_TRUE(ui.allNotices().empty());
  EXPECT_FALSE(queue.bComTest);
}

// Four silences stay below the limit. The acknowledge and ready that follow finish A1, so A1 On
// starts with a full set of retries.
TEST_F(CommsMessageTest, AnAnswerBeforeTheSixthSilenceStartsTheCountAfresh) {
  StartA1On();
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(FireRx());
    Written();
  }
  EXPECT_EQ(queue.bRetry(), 4);
  DriverSays(hestara::kTxChecksumMatched, 0);
  DriverSays(hestara::kTxReady, 0);
  EXPECT_EQ(queue.bRetry(), 0);
  EXPECT_EQ(Written(), (std::vector<Bytes>{{0x00}, kA1On}));
  EXPECT_TRUE(ui.allNotices().empty());
}

// Dropping the queue leaves the receive timer running. When it fires with nothing to repeat, it
// has to stop itself, or it would go on counting towards a reset.
TEST_F(CommsMessageTest, NothingLeftToSendAgainStopsTheTimeOut) {
  StartA1On();
  queue.DropAll();
  ASSERT_TRUE(FireRx());
  EXPECT_FALSE(RxTimer().has_value());
  EXPECT_EQ(queue.bRetry(), 0);
  EXPECT_TRUE(ui.allNotices().empty());
}

// Overrides the model after the base fixture has been built, so every test of this class starts
// with an RV20T in the driver block.
class RV20TCommsTest : public CommsMessageTest {
 protected:
  RV20TCommsTest() { queue.ddData().bInterface = hestara::kModelRV20T; }
};

// The same request that brings the RV22T a clock makes the RV20T receive its macro, handed over
// through the receive side, so the ring byte is the only message left to write.
TEST_F(RV20TCommsTest, TimeRequestDownloadsTheMacroInsteadOfTheClock) {
  settings.SetDefault("Software\\Zorv\\Hestara(TM)\\Interface", "RV20T");
  StartA1On();
  DriverSays(0, hestara::kRxTimeRequest);
  EXPECT_EQ(receive.rv20Macros, 1);
  EXPECT_EQ(Written(), (std::vector<Bytes>{{0xEB}}));  // only the ring byte
  EXPECT_EQ(queue.ddData().bInterface, hestara::kModelRV20T);
}

}  // namespace
}  // namespace brevlin::testing
