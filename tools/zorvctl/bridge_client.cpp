/*
 * Carries a request from a zorvctl subcommand to the bridge's main window and turns the outcome
 * into an exit code. Sending and posting share one path: open the window system, create a window
 * of zorvctl's own, look the bridge up by class and title, then deliver. The checks run in that
 * order, so a failure to create the own window is reported before a missing bridge. Messages about
 * failures go to standard error, which leaves standard output to the reply.
 */
#include "tools/zorvctl/bridge_client.h"

#include <cstdio>
#include <cstdlib>

#include "hestara/strings/string_table.h"
#include "platform/platform_factory.h"

namespace zorvctl {

using hestara::platform::SendResult;
using hestara::platform::WindowHandle;

std::unique_ptr<hestara::platform::IWindowSystem> OpenWindows(const Common& common) {
  hestara::platform::WindowSystemOptions options;
  options.location = common.runtimeDir;
  return hestara::platform::MakeWindowSystem(options);
}

std::string BridgeClass() { return std::string(hestara::GantrelStringTable().Get(hestara::string_ids::kMainWindowClass)); }
std::string BridgeTitle() { return std::string(hestara::GantrelStringTable().Get(hestara::string_ids::kMainWindowTitle)); }

WindowHandle FindBridge(hestara::platform::IWindowSystem& windows) {
  return windows.LookUpWindow(BridgeClass(), BridgeTitle());
}

int NoBridge() {
  std::fprintf(stderr, "zorvctl: no bridge window (class \"%s\", title \"%s\")\n", BridgeClass().c_str(),
               BridgeTitle().c_str());
  return kExitNoBridge;
}

// Call it right after FindBridge on the same window system, since the count of silent windows is
// what tells a missing bridge from one that may be hung.
int BridgeNotFound(hestara::platform::IWindowSystem& windows) {
  const std::size_t silent = windows.UnansweredWindows();
  if (silent == 0) return NoBridge();
  std::fprintf(stderr,
               "zorvctl: the bridge is not answering: no window answered as the bridge (class \"%s\", title "
               "\"%s\"), and %zu window%s did not answer at all (a program that is stopped or hung; a stopped "
               "bridge goes on with kill -CONT)\n",
               BridgeClass().c_str(), BridgeTitle().c_str(), silent, silent == 1 ? "" : "s");
  return kExitNotDelivered;
}

// The success and no-window cases return at once; the other three print their line and fall
// through to the shared code 4.
int SendOutcome(SendResult result) {
  switch (result) {
    case SendResult::kOk: return kExitDelivered;
    case SendResult::kNoWindow: return NoBridge();
    case SendResult::kTimeout: std::fprintf(stderr, "zorvctl: the window did not answer in time\n"); break;
    case SendResult::kRefused: std::fprintf(stderr, "zorvctl: the window refused the message\n"); break;
    case SendResult::kFailed: std::fprintf(stderr, "zorvctl: the message could not be delivered\n"); break;
  }
  return kExitNotDelivered;
}

// Hands itself over as the window's handler, so the object has to stay in place while the window
// exists. A failed creation leaves a null handle, which callers test and the destructor skips.
SenderWindow::SenderWindow(hestara::platform::IWindowSystem& windows)
    : windows_(windows), handle_(windows.OpenWindow("ZorvctlClass", "zorvctl", *this)) {}

SenderWindow::~SenderWindow() {
  if (handle_) windows_.DestroyWindow(handle_);
}

int SendToBridge(const Common& common, std::uint32_t code, const std::vector<std::uint8_t>& data) {
  auto windows = OpenWindows(common);
  // Declared after windows, so it is destroyed first and its destructor can still use the window
  // system.
  SenderWindow sender(*windows);
  if (!sender.handle()) {
    std::fprintf(stderr, "zorvctl: cannot create a window to send from\n");
    return kExitFailure;
  }
  const WindowHandle bridge = FindBridge(*windows);
  if (!bridge) return BridgeNotFound(*windows);
  std::uint32_t reply = 0;
  const SendResult result = windows->SendCopyData(bridge, sender.handle(), code, data, &reply);
  // Only a delivered request has a reply worth printing; otherwise the variable still holds its
  // initial 0.
  if (result == SendResult::kOk) {
    std::printf("REPLY %u\n", reply);
    std::fflush(stdout);
  }
  return SendOutcome(result);
}

int PostToBridge(const Common& common,
                 const std::function<bool(hestara::platform::IWindowSystem&, WindowHandle)>& post) {
  auto windows = OpenWindows(common);
  SenderWindow sender(*windows);  // fails like any window when the runtime directory is unusable
  if (!sender.handle()) {
    std::fprintf(stderr, "zorvctl: cannot create a window to send from\n");
    return kExitFailure;
  }
  const WindowHandle bridge = FindBridge(*windows);
  if (!bridge) return BridgeNotFound(*windows);
  if (!post(*windows, bridge)) {
    std::fprintf(stderr, "zorvctl: the message could not be delivered\n");
    return kExitNotDelivered;
  }
  return kExitDelivered;
}

bool ParseU32(const std::string& text, std::uint32_t* value) {
  // strtoull would itself skip a blank and take a sign, wrapping a negative number into a large
  // positive one.
  if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') return false;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  // "0x10" gives 16; "12z" stops at the z and "4294967296" is one too large, so both fail and
  // leave *value untouched. A number too long for strtoull comes back as its maximum and fails
  // here too.
  if (*end != '\0' || v > 0xFFFFFFFFull) return false;
  *value = static_cast<std::uint32_t>(v);
  return true;
}

}  // namespace zorvctl
