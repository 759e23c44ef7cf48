// The older bridge's registration chain: the status advise after a
// registration (timer 13), who receives it and how large it is, a client
// that answers it with 0, the uploads, the notices.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/brevlin/clients/clients_rig.h"

namespace brevlin::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using WindowHandle = hestara::platform::WindowHandle;

// Drives the registration chain through client windows on a fake platform and checks what each
// window receives. Request sends copy-data through the fake window system to the main window,
// which hands it to the request handler; the chain's messages come back as copy-data that each
// client stores with its code, bytes and arrival time before returning the reply the test set.
// Time moves only through Advance, so the advise that follows a registration stays out until a
// test advances the clock 500 ms. Uploads and notices are mostly triggered by calling the chain
// directly.
constexpr std::uint32_t kAdvise = 4;
constexpr std::uint32_t kUpload = 18;

std::vector<std::int64_t> AdviseTimes(const ClientWindow& client) {
  std::vector<std::int64_t> out;
  for (const auto& r : client.Of(kAdvise)) out.push_back(r.atMs);
  return out;
}

// The second registration restarts the one shared timer instead of adding another: it was due at
// 500, and the request at 300 moves it to 300 + 500 = 800. Advancing 2000 ms leaves room for a
// further period, so a timer left running would show as a second arrival time.
TEST(BrevlinClientChainTest, TwoRegistrations300MsApartGetOneAdvise500MsAfterTheSecond) {
  ClientsRig rig;
  ClientWindow& a = rig.Client();
  ClientWindow& b = rig.Client();
  const std::int64_t start = rig.windows.Now();
  rig.Request(a, 1);
  rig.windows.Advance(300);
  rig.Request(b, 1);
  rig.windows.Advance(2000);
  EXPECT_THAT(AdviseTimes(a), ElementsAre(start + 800));
  EXPECT_THAT(AdviseTimes(b), ElementsAre(start + 800));
  // The whole status record, with the main window as wParam.
  const auto advise = a.Of(kAdvise).at(0);
  EXPECT_EQ(advise.from, rig.main);
  EXPECT_EQ(advise.data, Bytes(rig.clientStatus.record.begin(), rig.clientStatus.record.end()));
  EXPECT_FALSE(rig.windows.TimerPeriod(rig.main, kStatusTimer));  // stopped after the advise
}

TEST(BrevlinClientChainTest, TheAdviseIs1806BytesOr1024WithTheRV20T) {
  struct Case {
    std::uint8_t model;
    std::size_t size;
  };
  for (const Case c : {Case{hestara::kModelRV22T, 1806}, Case{hestara::kModelRP20T, 1806},
                       Case{hestara::kModelRV20T, 1024}}) {
    SCOPED_TRACE(int(c.model));
    ClientsRig rig(c.model);
    ClientWindow& a = rig.Client();
    rig.Request(a, 1);
    rig.windows.Advance(500);
    // Answered at once, without the clock moving, so the count of two below is the timed advise
    // plus this one. Both must have the model's size.
    rig.Request(a, 4);  // the requester alone
    const auto advises = a.Of(kAdvise);
    ASSERT_EQ(advises.size(), 2u);
    for (const auto& r : advises) {
      EXPECT_EQ(r.data, Bytes(rig.clientStatus.record.begin(), rig.clientStatus.record.begin() + c.size));
    }
  }
}

TEST(BrevlinClientChainTest, RequestFourAdvisesTheRegisteredRequesterAlone) {
  ClientsRig rig;
  ClientWindow& a = rig.Client();
  ClientWindow& b = rig.Client();
  ClientWindow& stranger = rig.Client();
  rig.Request(a, 1);
  rig.Request(b, 1);
  rig.windows.Advance(500);
  EXPECT_EQ(rig.Request(b, 4), 1u);
  EXPECT_EQ(a.Of(kAdvise).size(), 1u);
  EXPECT_EQ(b.Of(kAdvise).size(), 2u);
  // The result is 1 even for a window that never registered; only the missing message shows that
  // it was passed over.
  EXPECT_EQ(rig.Request(stranger, 4), 1u);
  EXPECT_THAT(stranger.received, IsEmpty());
  EXPECT_EQ(a.Of(kAdvise).size() + b.Of(kAdvise).size(), 3u);
}

TEST(BrevlinClientChainTest, AClientAnsweringTheAdviseWithZeroIsDroppedAndGetsNoFurtherUpload) {
  ClientsRig rig;
  ClientWindow& a = rig.Client();
  ClientWindow& zero = rig.Client();
  ClientWindow& high = rig.Client();
  zero.reply = 0;
  high.reply = 0x10000;  // only the low 16 bits count: 0
  ClientWindow& keeps = rig.Client();
  keeps.reply = 0x10001;
  for (auto* c : {&a, &zero, &high, &keeps}) rig.Request(*c, 1);
  rig.windows.Advance(500);
  // Dropping a client in the middle of the round must not make the chain skip the one after it:
  // keeps comes directly after two dropped windows and still gets its advise.
  for (auto* c : {&a, &zero, &high, &keeps}) EXPECT_EQ(c->Of(kAdvise).size(), 1u);
  EXPECT_THAT(rig.chain.usList(), ElementsAre(a.handle, keeps.handle));
  // Handles count up from the main window's 0x1001, so a is 0x1002 and zero is 0x1003.
  EXPECT_TRUE(rig.screen.Has("Client 00001003 answered the status advise with 0: it is no longer registered"));

  const std::uint8_t upload[] = {2, 0x01, 0x62};
  EXPECT_EQ(rig.chain.PostRxBuffer(upload), 1);
  for (auto* c : {&a, &keeps}) EXPECT_EQ(c->Of(kUpload).at(0).data, Bytes({2, 0x01, 0x62}));
  EXPECT_THAT(zero.Of(kUpload), IsEmpty());
  EXPECT_THAT(high.Of(kUpload), IsEmpty());
  // Registering again brings it back.
  rig.Request(zero, 1);
  // The clock has not moved since zero registered again, so its new advise is still pending. Its
  // reply is still 0, and that advise would drop it once more before the upload.
  rig.chain.PostRxBuffer(upload);
  EXPECT_EQ(zero.Of(kUpload).size(), 1u);
}

TEST(BrevlinClientChainTest, ASendThatTimesOutOrFailsIsNoAnswerAndNeverUnregisters) {
  ClientsRig rig;
  ClientWindow& a = rig.Client();
  ClientWindow& hung = rig.Client();
  ClientWindow& gone = rig.Client();
  for (auto* c : {&a, &hung, &gone}) rig.Request(*c, 1);
  rig.windows.SetNotAnswering(hung.handle, true);
  rig.windows.DestroyWindow(gone.handle);
  rig.windows.Advance(500);
  // Even the destroyed window keeps its place, since only a real answer of 0 removes a client
  // here.
  EXPECT_THAT(rig.chain.usList(), ElementsAre(a.handle, hung.handle, gone.handle));
  EXPECT_TRUE(rig.chain.NotAnswering(hung.handle));
  EXPECT_EQ(rig.windows.TimedOutSends(), 1u);

  // Skipped by the next messages, taken back by a request of its own.
  const std::uint8_t upload[] = {1, 0x62};
  rig.chain.PostRxBuffer(upload);
  // Still 1: the upload did not try the hung window again, so one unresponsive client costs a
  // single timeout rather than one per message.
  EXPECT_EQ(rig.windows.TimedOutSends(), 1u);
  rig.windows.SetNotAnswering(hung.handle, false);
  // Answering again is not enough, because the chain keeps its mark until the client itself sends
  // something. The request need not be a registration; 4099 only closes the monitor.
  rig.Request(hung, 4099);
  EXPECT_FALSE(rig.chain.NotAnswering(hung.handle));
  rig.chain.PostRxBuffer(upload);
  // The upload skipped while the window was marked is not delivered later, so hung has one and a
  // has two.
  EXPECT_EQ(hung.Of(kUpload).size(), 1u);
  EXPECT_EQ(a.Of(kUpload).size(), 2u);
}

TEST(BrevlinClientChainTest, ChainHoldsEachHandleOnceInOrderWithoutLimitAndNeverZero) {
  ClientsRig rig;
  std::vector<ClientWindow*> many;
  for (int i = 0; i < 40; ++i) many.push_back(&rig.Client());
  for (auto* c : many) rig.Request(*c, 1);
  rig.Request(*many[0], 1);  // again: ignored
  rig.chain.AddWindowToChain(0);
  ASSERT_EQ(rig.chain.usList().size(), 40u);
  EXPECT_EQ(rig.chain.usList().front(), many[0]->handle);
  EXPECT_EQ(rig.chain.usList().back(), many[39]->handle);

  EXPECT_EQ(rig.chain.RemoveWindowFromChain(many[20]->handle), 1);
  EXPECT_EQ(rig.chain.RemoveWindowFromChain(many[20]->handle), 0);  // not in it any more
  const std::uint8_t upload[] = {1, 0x62};
  rig.chain.PostRxBuffer(upload);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(many[i]->Of(kUpload).size(), i == 20 ? 0u : 1u) << i;

  rig.chain.ClearChain();
  EXPECT_EQ(rig.chain.PostRxBuffer(upload), 0);  // no window: 0
  EXPECT_EQ(rig.chain.AdviseWindows(rig.main, rig.clientStatus.record), 0);
  EXPECT_EQ(many[0]->Of(kUpload).size(), 1u);
}

// The 500 ms timer falls due at 500 and 1000 during the suspension without an advise going out.
// Its next turn, at 1500, lies within the last advance, which ends at 1700.
TEST(BrevlinClientChainTest, TheAdviseTimerWaitsWhileSuspendedAndFiresAfterwards) {
  ClientsRig rig;
  ClientWindow& a = rig.Client();
  rig.Request(a, 1);
  rig.link.SetSuspended(true);
  rig.windows.Advance(1200);
  EXPECT_THAT(a.Of(kAdvise), IsEmpty());
  rig.link.SetSuspended(false);
  rig.windows.Advance(500);
  EXPECT_EQ(a.Of(kAdvise).size(), 1u);
}

TEST(BrevlinClientChainTest, NoticesReachTheCommunicationsWindowAndTheGui) {
  ClientsRig rig;
  // This window never registers with the chain; it is found by its class and title.
  ClientWindow& comms = *rig.clients.emplace_back(
      std::make_unique<ClientWindow>(rig.windows, "ZorvClass", "Hestara(TM) Communications"));
  comms.reply = 42;
  const WindowHandle gui = rig.windows.AddPeer("ZorvGUIClass", "Hestara");

  // The communications test through the queue: 203 then 202 with 0x1FFFF.
  rig.queue.bComTest = true;
  const std::uint8_t set[] = {0x9B, 1, 2, 3, 4, 5, 6};
  rig.queue.QueueMessage(set, kTypeBlock);
  rig.Forget();
  hestara::tagDRVDATA d = rig.queue.ddData();
  for (const std::uint8_t flags : {hestara::kTxChecksumMatched, hestara::kTxReady}) {
    d.bTransmitFlags = flags;
    const auto packed = hestara::PackDriverData(d);
    rig.devices.SetReadBlock(kComms, Bytes(packed.begin(), packed.end()));
    rig.windows.PostWindowMessage(rig.main, rig.link.NotificationMessage(), 1, 0);
    rig.windows.Pump();
  }
  std::vector<std::uint32_t> codes;
  for (const auto& r : comms.received) codes.push_back(r.code);
  // The notice number stands above the low 16 bits, which are 0x100F in all three: 203 is 0xCB and
  // gives 0xCB100F. Notice 210 (0xD2) arrives between 203 and 202 (0xCA).
  EXPECT_THAT(codes, ElementsAre(0xCB100Fu, 0xD2100Fu, 0xCA100Fu));
  EXPECT_EQ(comms.received[0].data, Bytes(kAcknowledgeText.begin(), kAcknowledgeText.end()));
  EXPECT_EQ(comms.received[2].data, Word(0x1FFFF));
  EXPECT_EQ(comms.received[0].from, rig.main);
  const std::uint8_t value[] = {1, 0, 0, 0};
  EXPECT_EQ(rig.chain.SendAppData(0xD2, value), 42u);  // its reply

  rig.windows.ClearMessages();
  rig.chain.NotifyGuiStarted();
  rig.chain.NotifyGuiClosing();
  rig.chain.CloseCommunicationsWindow();
  const auto sent = rig.windows.Messages();
  using Kind = hestara::fakes::FakeWindowSystem::Kind;
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].kind, Kind::kPostedCommand);
  EXPECT_EQ(sent[0].to, gui);
  EXPECT_EQ(sent[0].wParam, 197u);
  EXPECT_EQ(sent[0].lParam, 1u);
  EXPECT_EQ(sent[1].kind, Kind::kSentCommand);
  EXPECT_EQ(sent[1].lParam, 0u);
  EXPECT_EQ(sent[2].kind, Kind::kSentClose);
  EXPECT_EQ(sent[2].to, comms.handle);
}

// The rig's main window has the same class and a title that differs only by the ending " II", so
// this also shows that the bridge does not take its own window for the communications window.
TEST(BrevlinClientChainTest, WithoutACommunicationsWindowANoticeIsZero) {
  ClientsRig rig;
  const std::uint8_t value[] = {1, 0, 0, 0};
  EXPECT_EQ(rig.chain.SendAppData(0xD2, value), 0u);
  EXPECT_THAT(rig.windows.CopyData(), IsEmpty());
}

}  // namespace
}  // namespace brevlin::testing
