#pragma once
// What the subcommands that talk to a bridge share: the window system in the
// chosen runtime directory, the bridge window's lookup, the window zorvctl
// sends from, and the exit codes.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/window_system.h"
#include "tools/zorvctl/subcommand.h"

namespace zorvctl {

// Exit codes of the subcommands that talk to windows.
inline constexpr int kExitDelivered = 0;
inline constexpr int kExitFailure = 1;    // no usable runtime directory or window
inline constexpr int kExitUsage = 2;      // bad arguments
inline constexpr int kExitNoBridge = 3;   // no bridge window
inline constexpr int kExitNotDelivered = 4;  // the send failed: time-out, refused, broken

// The window system of the tool; the send time-out is the system's default.
std::unique_ptr<hestara::platform::IWindowSystem> OpenWindows(const Common& common);

// The bridge's main window: class "ZorvClass", title "Hestara(TM) Communications II".
std::string BridgeClass();
std::string BridgeTitle();
hestara::platform::WindowHandle FindBridge(hestara::platform::IWindowSystem& windows);

// Reports on standard error that no bridge window exists; returns kExitNoBridge.
int NoBridge();
// After FindBridge found nothing: NoBridge(), or, when windows did not answer
// the lookup (a bridge that is stopped or hung looks like that), says that
// the bridge is not answering and returns kExitNotDelivered.
int BridgeNotFound(hestara::platform::IWindowSystem& windows);
// The exit code for a send's result, with a line on standard error when it failed.
int SendOutcome(hestara::platform::SendResult result);

// A window that only sends (zorvctl's wParam); it answers copy-data with 0.
class SenderWindow : public hestara::platform::IWindowHandler {
 public:
  explicit SenderWindow(hestara::platform::IWindowSystem& windows);
  ~SenderWindow() override;
  hestara::platform::WindowHandle handle() const { return handle_; }
  std::uint32_t OnCopyData(hestara::platform::WindowHandle, std::uint32_t,
                           std::span<const std::uint8_t>) override {
    return 0;
  }

 private:
  hestara::platform::IWindowSystem& windows_;
  hestara::platform::WindowHandle handle_;
};

// Sends one copy-data request to the bridge from a window of zorvctl, prints
// "REPLY <value>" and returns the exit code.
int SendToBridge(const Common& common, std::uint32_t code, const std::vector<std::uint8_t>& data);

// Finds the bridge and posts to it with post(windows, bridge); returns the exit code.
int PostToBridge(const Common& common,
                 const std::function<bool(hestara::platform::IWindowSystem&, hestara::platform::WindowHandle)>& post);

// Numbers as people write them: decimal, or hexadecimal after "0x".
bool ParseU32(const std::string& text, std::uint32_t* value);

}  // namespace zorvctl
