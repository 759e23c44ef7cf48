// The tests' entry, or the peer's (see peer.h).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/platform_factory.h"
#include "tests/win32/peer.h"

namespace hestara::win32_tests {
namespace {

class PeerWindow : public platform::IWindowHandler {
 public:
  // Only the reference is set here; RunPeer fills in ping and self before it starts the loop.
  explicit PeerWindow(platform::IWindowSystem& windows) : windows_(windows) {}
  platform::WindowHandle self = 0;
  std::uint32_t ping = 0;

  std::uint32_t OnCopyData(platform::WindowHandle sender, std::uint32_t code,
                           std::span<const std::uint8_t> data) override {
    std::uint32_t reply = 0;
    // This nested send runs before the return, so the sender must accept a copy-data message while
    // its own send is still waiting. The reply to it is dropped.
    windows_.SendCopyData(sender, self, 18, data, &reply);
    // Code 3 with 5 bytes answers 3005.
    return code * 1000 + static_cast<std::uint32_t>(data.size());
  }
  void OnPostedMessage(std::uint32_t message, std::uint32_t wParam, std::uint32_t lParam) override {
    // The branch also decides which parameter holds the address to answer: wParam for a ping,
    // lParam for the rest.
    if (message == ping) {
      windows_.PostWindowMessage(wParam, message, 0, lParam + 1);
    } else {
      windows_.PostWindowMessage(lParam, message, wParam + 1, lParam);
    }
  }
  void OnPostedText(std::uint32_t message, std::uint32_t wParam, std::uint32_t lParam, std::string_view text) override {
    windows_.PostWindowText(lParam, message, wParam + 1, lParam, text);
  }
  // Quit only ends Run; RunPeer destroys the window afterwards.
  void OnClose() override { windows_.Quit(0); }

 private:
  platform::IWindowSystem& windows_;
};

}  // namespace

int RunPeer(const std::string& title) {
  auto windows = platform::MakeWindowSystem({});
  if (!windows) return 2;
  PeerWindow handler(*windows);
  // Registered before the window opens, so the handler can already tell a ping from other messages
  // when the first one arrives.
  handler.ping = windows->RegisterMessage(kPingName);
  handler.self = windows->OpenWindow(kPeerClass, title, handler);
  if (!handler.self) return 3;
  const int code = windows->Run();
  windows->DestroyWindow(handler.self);
  return code;
}

}  // namespace hestara::win32_tests

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], hestara::win32_tests::kPeerOption) == 0) {
    return hestara::win32_tests::RunPeer(argv[2]);
  }
  // The counts must match exactly, otherwise the arguments go on to the test framework.
  if (argc == 4 && std::strcmp(argv[1], hestara::win32_tests::kEchoOption) == 0) {
    std::fputs(argv[2], stdout);
    return std::atoi(argv[3]);
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
