// The transmit queue: the address rule, what is recorded and what is sent,
// the event-log entries, the checksum and flags of a started message, the
// writer, the hold after start-up and the automatic status requests.
#include "tests/brevlin/brevlin_fixture.h"

namespace brevlin::testing {
namespace {

using QueueTest = BrevlinFixture;

// Takes the queue as an argument because some tests build a queue of their own beside the
// fixture's.
std::vector<Bytes> Queued(const CTransmitQueue& queue) {
  std::vector<Bytes> out;
  for (const auto& item : queue.qQueueBase()) out.emplace_back(item.bytes().begin(), item.bytes().end());
  return out;
}

struct AddressCase {
  const char* name;
  std::vector<Bytes> messages;
  std::vector<Bytes> queued;
};

// An address is left out when its unit is already in the house's mask and no function has come
// since. In the first case the second A1 finds its bit set and is skipped; in the third the On
// between them makes the next A1 a new selection.
TEST_F(QueueTest, AddressRule) {
  const AddressCase cases[] = {
      {"A1 twice, no function between: the second A1 is not sent again",
       {{0x04, 0x66}, {0x04, 0x66}, {0x06, 0x62}},
       {{0x04, 0x66}, {0x06, 0x62}}},
      {"A1 On, then A2 and A1: the function cleared the mask, both addresses go",
       {{0x04, 0x66}, {0x06, 0x62}, {0x04, 0x6E}, {0x04, 0x66}},
       {{0x04, 0x66}, {0x06, 0x62}, {0x04, 0x6E}, {0x04, 0x66}}},
      {"A1 On twice: each On follows its own A1",
       {{0x04, 0x66}, {0x06, 0x62}, {0x04, 0x66}, {0x06, 0x62}},
       {{0x04, 0x66}, {0x06, 0x62}, {0x04, 0x66}, {0x06, 0x62}}},
      {"another house keeps its own mask",
       {{0x04, 0x66}, {0x04, 0xE6}, {0x04, 0x66}, {0x04, 0xE6}},
       {{0x04, 0x66}, {0x04, 0xE6}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The masks live in the queue object, so each case needs a new one to start with no units
    // addressed.
    CTransmitQueue q{QueueServices{windows, settings, files, clock, notices, strings, screen, link, status, receive, app,
                                   eventLog, translator}};
    q.SetMainWindow(main);
    // A skipped address still returns 1: it counts as accepted, since its unit is already
    // selected.
    for (const auto& m : c.messages) EXPECT_EQ(q.QueueMessage(m, kTypeStandard), 1);
    EXPECT_EQ(Queued(q), c.queued);
  }
}

// The argument is the house code, 6 for A, and the bits are unit codes. After a function the mask
// stays readable until the next address replaces it: A1 and A2 give bits 6 and 14, and A3 then
// leaves bit 2 alone.
TEST_F(QueueTest, AddressMaskAfterANewAddressFollowsAFunction) {
  queue.QueueMessage(Bytes{0x04, 0x66}, kTypeStandard);  // A1: unit code 6
  queue.QueueMessage(Bytes{0x04, 0x6E}, kTypeStandard);  // A2: unit code 14
  EXPECT_EQ(queue.AddressMask(6), (1 << 6) | (1 << 14));
  queue.QueueMessage(Bytes{0x06, 0x62}, kTypeStandard);
  EXPECT_EQ(queue.AddressMask(6), (1 << 6) | (1 << 14));  // a function keeps the mask
  queue.QueueMessage(Bytes{0x04, 0x62}, kTypeStandard);   // A3
  EXPECT_EQ(queue.AddressMask(6), 1 << 2);
}

// Used for what was seen elsewhere on the line. The address by itself changes no status; it sets
// the mask that the function then applies to, here bit 6 for A1.
TEST_F(QueueTest, RecordOnlyMessageChangesStatusAndLogButSendsNothing) {
  EXPECT_EQ(queue.QueueMessage(Bytes{0x04, 0x66}, kTypeRecordOnly), 1);
  EXPECT_EQ(queue.QueueMessage(Bytes{0x76, 0x64}, kTypeRecordOnly, 0x93), 1);
  EXPECT_TRUE(queue.qQueueBase().empty());
  EXPECT_TRUE(Written().empty());
  EXPECT_TRUE(devices.CallsWith(hestara::kIoctlWriteBlock).empty());
  ASSERT_EQ(status.updates.size(), 1u);
  EXPECT_EQ(status.updates[0].message, (Bytes{0x76, 0x64}));
  EXPECT_EQ(status.updates[0].level, 0x93);
  EXPECT_EQ(status.updates[0].mask, 1 << 6);
  EXPECT_EQ(eventLog.entries, (std::vector<RecordingEventLog::Entry>{{kEntryAddress, {0x66, 0x00}},
                                                                      {kEntryFunction, {0x64, 0x93}}}));
  // Nothing was sent, so there is no reply to wait for.
  EXPECT_FALSE(RxTimer().has_value());
}

struct EntryCase {
  const char* name;
  Bytes message;
  std::uint8_t type;
  std::uint8_t level;
  std::vector<RecordingEventLog::Entry> entries;
};

// An entry holds the bytes after the header. A single code byte is followed by the level, 0 when
// there is none, while an extended code is logged with its own bytes and no level. Blocks and
// status requests leave no entry.
TEST_F(QueueTest, EventLogEntriesOfQueuedMessages) {
  const EntryCase cases[] = {
      {"address", {0x04, 0x66}, kTypeStandard, 0, {{kEntryAddress, {0x66, 0x00}}}},
      {"dim with its level", {0x76, 0x64}, kTypeStandard, 0x93, {{kEntryFunction, {0x64, 0x93}}}},
      {"extended code", {0x07, 0x67, 0x06, 0x1F, 0x37}, kTypeStandard, 0, {{kEntryFunction, {0x67, 0x06, 0x1F, 0x37}}}},
      {"clock block: none", {0x9B, 1, 2, 3, 4, 5, 6}, kTypeBlock, 0, {}},
      {"status request: none", {0x8B}, kTypeStatusRequest, 0, {}},
      {"ring byte: nothing after the header, no entry", {0xEB}, kTypeStandard, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    eventLog.entries.clear();
    queue.DropAll();
    EXPECT_EQ(queue.QueueMessage(c.message, c.type, c.level), 1);
    EXPECT_EQ(eventLog.entries, c.entries);
  }
}

// The span covers two of the four bytes. The level in the entry must come from the argument 0x10;
// a read past the span would put 0xEE there.
TEST_F(QueueTest, NeverReadsPastTheCallersBytes) {
  const std::uint8_t buffer[] = {0x06, 0x64, 0xEE, 0xEE};
  queue.QueueMessage(std::span(buffer, 2), kTypeStandard, 0x10);
  ASSERT_EQ(queue.qQueueBase().size(), 1u);
  EXPECT_EQ(Bytes(queue.qQueueBase()[0].bytes().begin(), queue.qQueueBase()[0].bytes().end()), (Bytes{0x06, 0x64}));
  EXPECT_EQ(eventLog.entries.back().bytes, (Bytes{0x64, 0x10}));
  EXPECT_EQ(Written(), (std::vector<Bytes>{{0x06, 0x64}}));
}

// The limit is inclusive: a message of exactly kMaxQueuedMessage bytes fits, one byte more or an
// empty message is refused with 0 and leaves the queue as it was.
TEST_F(QueueTest, MessagesTheNodeCannotHoldAreRefused) {
  EXPECT_EQ(queue.QueueMessage(Bytes{}, kTypeStandard), 0);
  EXPECT_EQ(queue.QueueMessage(Bytes(kMaxQueuedMessage + 1, 0xFB), kTypeBlock), 0);
  EXPECT_TRUE(queue.qQueueBase().empty());
  EXPECT_EQ(queue.QueueMessage(Bytes(kMaxQueuedMessage, 0xFB), kTypeBlock), 1);
  EXPECT_EQ(queue.qQueueBase().size(), 1u);
}

struct StartCase {
  const char* name;
  Bytes message;
  std::uint8_t type;
  bool reflection;
  std::uint8_t checksum;
  std::uint8_t txFlags;
  std::uint8_t rxFlags;
  std::uint8_t informOffset;
};

// The checksum is the sum of the bytes modulo 256, and a block leaves out its header. Example:
// 0x07 + 0xF7 + 0xF6 + 0x1F + 0x37 is 586, less 512 gives 74, or 0x4A. A status request sets a
// received flag instead of the transmit flag, because its answer is data and not a checksum.
TEST_F(QueueTest, StartingAMessageWritesItsChecksumAndFlags) {
  const StartCase cases[] = {
      {"address", {0x04, 0x66}, kTypeStandard, false, 0x6A, hestara::kTxStarted, 0, 0},
      {"block: first byte left out", {0x9B, 0x1E, 0x69, 0x06, 0x1F, 0x04, 0x20}, kTypeBlock, false, 0xD0,
       hestara::kTxStarted, 0, 0},
      {"status request", {0x8B}, kTypeStatusRequest, false, 0x8B, 0, hestara::kRxStatusRequested, 0},
      {"reflection: the length", {0x06, 0x62}, kTypeStandard, true, 0x68, hestara::kTxStarted, 0, 2},
      {"sum modulo 256", {0x07, 0xF7, 0xF6, 0x1F, 0x37}, kTypeStandard, false, 0x4A, hestara::kTxStarted, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    queue.DropAll();
    // With the flags of the previous message still set, the next one would only be queued and no
    // block written for it.
    queue.ddData() = {};
    queue.ddData().bInterface = hestara::kModelRV22T;
    queue.bReflectionMode = c.reflection;
    devices.calls.clear();
    EXPECT_EQ(queue.QueueMessage(c.message, c.type), 1);
    const auto block = LastBlock();
    EXPECT_EQ(block.bCheckSum, c.checksum);
    EXPECT_EQ(block.bTransmitFlags, c.txFlags);
    EXPECT_EQ(block.bReceivedFlags, c.rxFlags);
    EXPECT_EQ(block.bInformOffset, c.informOffset);
    EXPECT_EQ(RxTimer(), kRxPeriodMs);
    EXPECT_EQ(Written(), std::vector<Bytes>{c.message});
  }
}

// These bytes are answers to the interface and skip the message queue. The timer starts with the
// first of them, and the tick that writes the last one stops it.
TEST_F(QueueTest, WriterHandsOneByteStringPerTickAndStops) {
  queue.QueueTxMessage(Bytes{0xC3});
  queue.QueueTxMessage(Bytes{0x00});
  EXPECT_EQ(windows.TimerPeriod(main, kTxTimer), kTxPeriodMs);
  ASSERT_TRUE(windows.FireTimer(main, kTxTimer));
  EXPECT_EQ(devices.CallsWith(hestara::kIoctlSendBytes).size(), 1u);
  EXPECT_EQ(queue.qTxQueue().size(), 1u);
  ASSERT_TRUE(windows.FireTimer(main, kTxTimer));
  EXPECT_FALSE(windows.TimerPeriod(main, kTxTimer).has_value());
  const auto sends = devices.CallsWith(hestara::kIoctlSendBytes);
  ASSERT_EQ(sends.size(), 2u);
  EXPECT_EQ(sends[1].input, (Bytes{0x00}));
  // Each write registers the window again first.
  EXPECT_EQ(devices.calls[0].code, hestara::kIoctlRegister);
}

// The hold keeps messages in the queue without starting them. The timer fires once, ends itself
// and starts whatever has gathered.
TEST_F(QueueTest, HeldQueueStartsWhenTheHoldTimerFires) {
  queue.HoldQueue();
  EXPECT_FALSE(queue.bProcessQueue);
  EXPECT_EQ(windows.TimerPeriod(main, kHoldQueueTimer), kHoldQueueMs);
  queue.QueueInterfaceStatusRequest();
  EXPECT_TRUE(devices.CallsWith(hestara::kIoctlWriteBlock).empty());
  ASSERT_TRUE(windows.FireTimer(main, kHoldQueueTimer));
  EXPECT_TRUE(queue.bProcessQueue);
  EXPECT_FALSE(windows.TimerPeriod(main, kHoldQueueTimer).has_value());
  EXPECT_EQ(LastBlock().bReceivedFlags, hestara::kRxStatusRequested);
  EXPECT_EQ(Written(), (std::vector<Bytes>{{0x8B}}));
}

// Ending the hold and starting a message are separate: with a received flag set the queue is
// released, but A1 waits until the driver is free.
TEST_F(QueueTest, HoldTimerLeavesABusyDriverAlone) {
  queue.HoldQueue();
  queue.QueueMessage(Bytes{0x04, 0x66}, kTypeStandard);
  queue.ddData().bReceivedFlags = hestara::kRxPoll;
  ASSERT_TRUE(windows.FireTimer(main, kHoldQueueTimer));
  EXPECT_TRUE(queue.bProcessQueue);
  EXPECT_TRUE(devices.CallsWith(hestara::kIoctlWriteBlock).empty());
}

// If the timer cannot start, nothing would ever end the hold, so the queue must not stay held.
TEST_F(QueueTest, HoldWithoutATimerReleasesAtOnce) {
  windows.DestroyWindow(main);  // timers of a missing window cannot start
  queue.HoldQueue();
  EXPECT_TRUE(queue.bProcessQueue);
}

struct StatusRequestCase {
  const char* name;
  std::vector<Bytes> messages;
  std::vector<Bytes> queued;
};

// After On, the units in the house's mask decide the queries: A1 and A2 give unit codes 0x06 and
// 0x0E. Hails and status requests ask for nothing further, so an automatic request does not lead
// to another one.
TEST_F(QueueTest, AutomaticStatusRequestsAfterAFunction) {
  const StatusRequestCase cases[] = {
      {"A1,A2 On: the house's status request and a query per addressed unit",
       {{0x04, 0x66}, {0x04, 0x6E}, {0x06, 0x62}},
       {{0x04, 0x66}, {0x04, 0x6E}, {0x06, 0x62}, {0x06, 0x6F}, {0x07, 0x67, 0x06, 0x1F, 0x37},
        {0x07, 0x67, 0x0E, 0x1F, 0x37}}},
      {"hail request: nothing", {{0x06, 0x68}}, {{0x06, 0x68}}},
      {"hail acknowledge: nothing", {{0x06, 0x69}}, {{0x06, 0x69}}},
      {"status request: nothing", {{0x06, 0x6F}}, {{0x06, 0x6F}}},
      {"extended code 0x31: its query",
       {{0x07, 0x67, 0x06, 0x00, 0x31}},
       {{0x07, 0x67, 0x06, 0x00, 0x31}, {0x07, 0x67, 0x06, 0x1F, 0x37}}},
      {"other extended code: nothing", {{0x07, 0x67, 0x06, 0x00, 0x32}}, {{0x07, 0x67, 0x06, 0x00, 0x32}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CTransmitQueue q{QueueServices{windows, settings, files, clock, notices, strings, screen, link, status, receive, app,
                                   eventLog, translator}};
    q.SetMainWindow(main);
    // Off unless set, which is why the other tests see only their own messages in the queue.
    q.bAutoStatus = true;
    for (const auto& m : c.messages) q.QueueMessage(m, kTypeStandard);
    EXPECT_EQ(Queued(q), c.queued);
  }
}

struct ModelStatusCase {
  std::uint8_t model;
  std::vector<Bytes> queued;
};

// The request differs by model, and the RV20T has none, so its queue stays empty.
TEST_F(QueueTest, InterfaceStatusRequestByModel) {
  const ModelStatusCase cases[] = {
      {hestara::kModelRV22T, {{0x8B}}}, {hestara::kModelRP20T, {{0x6B}}}, {hestara::kModelRV20T, {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.model));
    queue.DropAll();
    queue.ddData().bInterface = c.model;
    queue.QueueInterfaceStatusRequest();
    EXPECT_EQ(Queued(queue), c.queued);
    // The type matters as well as the byte: it selects the received flag when the request starts
    // and keeps it out of the event log.
    for (const auto& item : queue.qQueueBase()) EXPECT_EQ(item.chType, kTypeStatusRequest);
  }
}

// The notice depends on the type of the removed item and on the model at that moment. Removing
// from an empty queue returns 0.
TEST_F(QueueTest, BlockSentNoticeWhenABlockIsRemovedExceptForTheRV20T) {
  queue.QueueMessage(Bytes{0x9B, 1, 2, 3, 4, 5, 6}, kTypeBlock);
  queue.QueueMessage(Bytes{0x04, 0x66}, kTypeStandard);
  EXPECT_EQ(queue.RemoveQueueItem(), 1);
  EXPECT_EQ(app.sent, (std::vector<RecordingApp::Sent>{{kAppBlockSent, Word(1)}}));
  EXPECT_EQ(queue.RemoveQueueItem(), 1);  // not a block: no notice
  EXPECT_EQ(app.sent.size(), 1u);
  EXPECT_EQ(queue.RemoveQueueItem(), 0);

  queue.ddData().bInterface = hestara::kModelRV20T;
  queue.ddData().bTransmitFlags = hestara::kTxStarted;  // keep it queued
  queue.QueueMessage(Bytes(43, 0xFB), kTypeBlock);
  EXPECT_EQ(queue.RemoveQueueItem(), 1);
  // Still the one notice from the first block: the RV20T's block was removed without a second.
  EXPECT_EQ(app.sent.size(), 1u);
}

}  // namespace
}  // namespace brevlin::testing
