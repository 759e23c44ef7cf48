// The shared client-message sender under each bridge's rules: who receives
// the status advise, whether a reply of 0 unregisters, and that a send that
// timed out or failed never does; the hand-over from another thread keeps
// the order.
#include "bridge_common/client_sender.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/fakes/fake_clock.h"
#include "tests/fakes/fake_windows.h"

namespace bridge_common {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using hestara::platform::WindowHandle;
using Rules = ClientSenderRules;

// A client that answers every copy-data with its reply and records the codes.
class Client final : public hestara::platform::IWindowHandler {
 public:
  Client(hestara::fakes::FakeWindowSystem& windows, std::string_view className, std::uint32_t reply)
      : reply_(reply) {
    handle = windows.OpenWindow(className, "client", *this);
  }
  std::uint32_t OnCopyData(WindowHandle, std::uint32_t code, std::span<const std::uint8_t> data) override {
    codes.push_back(code);
    sizes.push_back(data.size());
    return reply_;
  }
  WindowHandle handle = 0;
  std::vector<std::uint32_t> codes;
  std::vector<std::size_t> sizes;

 private:
  std::uint32_t reply_;
};

TEST(ClientSenderTest, TheAdviseRulesOfBothBridges) {
  struct Case {
    const char* name;
    Rules rules;
    std::vector<std::uint32_t> guiCodes;     // what the GUI window (registered, replying 0) received
    std::vector<std::uint32_t> zeroCodes;    // what a registered client replying 0 received
    std::size_t chainAfter;                  // registered windows after the advise and one upload
  };
  const Case cases[] = {
      // The serial bridge: the GUI window alone, replies unused.
      {"gui", {Rules::AdviseTo::kGuiWindow, false}, {4, 18}, {18}, 3},
      // The older bridge: every registered window; a reply of 0 unregisters.
      {"chain", {Rules::AdviseTo::kChain, true}, {4}, {4}, 1},
      // The chain without the zero rule keeps everyone.
      {"chain, replies unused", {Rules::AdviseTo::kChain, false}, {4, 18}, {4, 18}, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    hestara::fakes::FakeWindowSystem windows;
    hestara::fakes::FakeClock clock;
    hestara::BrevlinStringTable strings;
    Client gui(windows, "ZorvGUIClass", 0);
    Client zero(windows, "ClientClass", 0);
    Client one(windows, "ClientClass", 1);
    CClientSender sender(windows, strings, &clock, c.rules);
    for (auto* w : {&gui, &zero, &one}) sender.AddWindowToChain(w->handle);
    const std::vector<std::uint8_t> status(1806, 9);
    EXPECT_TRUE(sender.AdviseWindows(0x77, status));
    const std::uint8_t upload[] = {1, 0x62};
    EXPECT_TRUE(sender.PostRxBuffer(upload));
    EXPECT_EQ(gui.codes, c.guiCodes);
    EXPECT_EQ(zero.codes, c.zeroCodes);
    EXPECT_EQ(gui.sizes.front(), 1806u);
    EXPECT_EQ(sender.Chain().size(), c.chainAfter);
  }
}

TEST(ClientSenderTest, OnlyARealReplyOfZeroUnregisters) {
  hestara::fakes::FakeWindowSystem windows;
  hestara::fakes::FakeClock clock;
  hestara::BrevlinStringTable strings;
  CClientSender sender(windows, strings, &clock, {Rules::AdviseTo::kChain, true});
  std::vector<std::string> lines;
  sender.SetLineSink([&](std::string_view l) { lines.emplace_back(l); });
  const WindowHandle hung = windows.AddPeer("ClientClass", "hung");
  const WindowHandle refused = windows.AddPeer("ClientClass", "refused");
  const WindowHandle gone = 0x9999;  // no window at all
  windows.SetNotAnswering(hung, true);
  windows.SetSendResult(refused, hestara::platform::SendResult::kRefused);
  windows.DestroyWindow(refused);
  for (WindowHandle w : {hung, refused, gone}) sender.AddWindowToChain(w);
  const std::vector<std::uint8_t> status(1024, 1);
  sender.AdviseWindows(0x77, status);
  EXPECT_THAT(sender.Chain(), ElementsAre(hung, refused, gone));
  EXPECT_TRUE(sender.NotAnswering(hung));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], ::testing::StartsWith("Client "));
  EXPECT_THAT(lines[0], ::testing::HasSubstr("did not answer within"));
  // The one window asked for alone; a window not in the chain gets nothing.
  windows.ClearMessages();
  sender.AdviseWindows(0x77, status, gone);
  sender.AdviseWindows(0x77, status, 0x4242);
  ASSERT_EQ(windows.CopyData().size(), 1u);
  EXPECT_EQ(windows.CopyData()[0].to, gone);
}

TEST(ClientSenderTest, AnotherThreadHandsOverAndTheMainThreadSendsInOrder) {
  hestara::fakes::FakeWindowSystem windows;
  hestara::BrevlinStringTable strings;
  Client client(windows, "ClientClass", 1);
  CClientSender sender(windows, strings, nullptr, {Rules::AdviseTo::kChain, true});
  sender.AddWindowToChain(client.handle);
  const std::vector<std::uint8_t> status(1806, 2);
  std::thread input([&] {
    const std::uint8_t upload[] = {1, 0x62};
    sender.PostRxBuffer(upload);
    sender.AdviseWindows(0x77, status);
    EXPECT_EQ(sender.SendAppData(0xD2, upload, 2), 0u);  // handed over: no reply
  });
  input.join();
  EXPECT_TRUE(client.codes.empty());  // nothing sent on the other thread
  windows.Pump();
  EXPECT_THAT(client.codes, ElementsAreArray({18u, 4u}));
}

}  // namespace
}  // namespace bridge_common
