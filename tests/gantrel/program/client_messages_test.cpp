// Windows that do not answer: the bridge waits the send time-out for them
// once, then skips them until they show life or their retry is due.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "gantrel/program/msg_interface.h"
#include "tests/gantrel/program/program_fakes.h"

namespace gantrel::program_testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

constexpr WindowHandle kA = 0xA;
constexpr WindowHandle kHung = 0xB;
constexpr WindowHandle kC = 0xC;

class NotAnsweringTest : public ::testing::Test, public BridgeFixture {
 protected:
  void SetUp() override {
    SetComIndex(settings, 2);
    bridge = std::make_unique<CMsgInterface>(platform, strings, factory);
    ASSERT_EQ(bridge->Create(), StartResult::kRunning);
    for (WindowHandle w : {kA, kHung, kC}) {
      windows.AddPeer("ClientClass", "client", w);
      Request(1, w);
    }
    windows.SetNotAnswering(kHung, true);
    journal.clear();
    windows.ClearSent();
  }
  std::uint32_t Request(std::uint32_t code, WindowHandle client) {
    const CopyDataRecord cds{code, 0, nullptr};
    return bridge->ProcessWM_COPYDATA(client, &cds);
  }
  // One upload (its second byte numbers it); the windows it was sent to.
  std::vector<WindowHandle> Upload(std::uint8_t n) {
    windows.ClearSent();
    const std::uint8_t upload[] = {2, n, 0x62};
    bridge->Messages().PostRxBuffer(upload);
    std::vector<WindowHandle> to;
    for (const auto& s : windows.CopyData()) {
      EXPECT_EQ(s.code, 18u);
      EXPECT_EQ(s.data[1], n);
      to.push_back(s.to);
    }
    return to;
  }
  // The journal's log lines that mention the hung client.
  std::vector<std::string> HungLines() const {
    std::vector<std::string> out;
    std::copy_if(journal.begin(), journal.end(), std::back_inserter(out),
                 [](const std::string& l) { return l.find("Client 0000000B") != std::string::npos; });
    return out;
  }
  std::unique_ptr<CMsgInterface> bridge;
};

TEST_F(NotAnsweringTest, CostsOneTimeOutThenLaterUploadsSkipIt) {
  EXPECT_THAT(Upload(1), ElementsAre(kA, kHung, kC));
  EXPECT_EQ(windows.TimedOutSends(), 1u);
  ASSERT_EQ(HungLines().size(), 1u);
  EXPECT_THAT(HungLines()[0], HasSubstr("Log Client 0000000B did not answer within"));
  EXPECT_THAT(HungLines()[0], HasSubstr("skipped until it sends a request or registers again"));
  EXPECT_TRUE(bridge->Messages().NotAnswering(kHung));

  for (std::uint8_t n = 2; n <= 5; ++n) EXPECT_THAT(Upload(n), ElementsAre(kA, kC)) << int(n);
  EXPECT_EQ(windows.TimedOutSends(), 1u);
  EXPECT_EQ(HungLines().size(), 1u);
  // Still in the chain: only the messages skip it.
  EXPECT_THAT(bridge->Messages().Chain(), ElementsAre(kA, kHung, kC));
}

struct LifeCase {
  std::uint32_t code;  // the request the hung client sends
  const char* line;
  std::vector<WindowHandle> next;  // who gets the next upload
};

TEST_F(NotAnsweringTest, ARequestRegisteringAgainOrUnregisteringTakesItBack) {
  const std::vector<LifeCase> cases = {
      {4099, "Log Client 0000000B is no longer skipped: it sent a request", {kA, kHung, kC}},
      {5, "Log Client 0000000B is no longer skipped: it sent a request", {kA, kHung, kC}},  // unknown code too
      {1, "Log Client 0000000B is no longer skipped: it registered again", {kA, kHung, kC}},
      {2, "Log Client 0000000B is no longer skipped: it unregistered", {kA, kC}},
  };
  for (const auto& c : cases) {
    windows.SetNotAnswering(kHung, true);
    Request(1, kHung);
    Upload(1);  // marks it
    ASSERT_TRUE(bridge->Messages().NotAnswering(kHung)) << c.code;
    journal.clear();
    windows.SetNotAnswering(kHung, false);  // its loop runs again
    Request(c.code, kHung);
    EXPECT_FALSE(bridge->Messages().NotAnswering(kHung)) << c.code;
    EXPECT_THAT(HungLines(), ElementsAre(c.line)) << c.code;
    EXPECT_EQ(Upload(2), c.next) << c.code;
  }
  // A request from a client that answers anyway logs nothing.
  journal.clear();
  Request(4099, kA);
  EXPECT_THAT(journal, ElementsAre("Log 4116"));
}

TEST_F(NotAnsweringTest, ARequestWhileItsSendWaitsKeepsItFromBeingMarked) {
  // Only slow: it sends a request while the bridge waits for its answer.
  windows.onSend = [&](WindowHandle to, std::uint32_t) {
    if (to == kHung) Request(4099, kHung);
  };
  EXPECT_THAT(Upload(1), ElementsAre(kA, kHung, kC));
  EXPECT_FALSE(bridge->Messages().NotAnswering(kHung));
  EXPECT_THAT(HungLines(), IsEmpty());
  EXPECT_THAT(Upload(2), ElementsAre(kA, kHung, kC));
  windows.onSend = nullptr;
}

TEST_F(NotAnsweringTest, OneMessageIsTriedAgainAfterTheRetryInterval) {
  Upload(1);
  clock.AdvanceMillis(kNotAnsweringRetryMs - 1);
  EXPECT_THAT(Upload(2), ElementsAre(kA, kC));
  clock.AdvanceMillis(1);
  // Still hung: one more time-out, no new line, skipped for another interval.
  EXPECT_THAT(Upload(3), ElementsAre(kA, kHung, kC));
  EXPECT_EQ(windows.TimedOutSends(), 2u);
  EXPECT_EQ(HungLines().size(), 1u);
  EXPECT_THAT(Upload(4), ElementsAre(kA, kC));
  clock.AdvanceMillis(kNotAnsweringRetryMs - 1);
  EXPECT_THAT(Upload(5), ElementsAre(kA, kC));

  // It answers the next retry: taken back, and it gets every upload again.
  windows.SetNotAnswering(kHung, false);
  clock.AdvanceMillis(1);
  EXPECT_THAT(Upload(6), ElementsAre(kA, kHung, kC));
  EXPECT_THAT(HungLines().back(), HasSubstr("no longer skipped: it answered a retried message"));
  EXPECT_THAT(Upload(7), ElementsAre(kA, kHung, kC));
  EXPECT_EQ(windows.TimedOutSends(), 2u);
}

TEST_F(NotAnsweringTest, TheGuiAndTheCommunicationsWindowAreSkippedTheSameWay) {
  const WindowHandle gui = windows.AddWindow("ZorvGUIClass", "Hestara");
  const WindowHandle comms = windows.AddWindow("ZorvClass", "Hestara(TM) Communications");
  windows.SetNotAnswering(gui, true);
  windows.SetNotAnswering(comms, true);
  windows.peerReply = 42;
  const std::uint8_t value[4] = {1, 0, 0, 0};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Request(4, kA), 0u);  // the status advise to the GUI window
    EXPECT_EQ(bridge->Messages().SendAppData(0xD2, value, 4), 0u);
  }
  EXPECT_EQ(windows.CopyData().size(), 2u);  // one attempt each
  EXPECT_EQ(windows.TimedOutSends(), 2u);

  // The GUI shows life with a request of its own; the notice's window answers its retry.
  windows.SetNotAnswering(gui, false);
  windows.SetNotAnswering(comms, false);
  Request(4110, gui);
  clock.AdvanceMillis(kNotAnsweringRetryMs);
  windows.ClearSent();
  EXPECT_EQ(bridge->Messages().SendAppData(0xD2, value, 4), 42u);
  Request(4, kA);
  const auto sent = windows.CopyData();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].to, comms);
  EXPECT_EQ(sent[1].to, gui);
}

}  // namespace
}  // namespace gantrel::program_testing
