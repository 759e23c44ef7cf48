/*
 * Turns system events into messages posted to one window, so its loop handles them instead of the
 * watches' callbacks. Clock, signal, resume and device callbacks post and return; suspend goes
 * through PostSuspendAndWait, which holds its caller. The callbacks keep the window system by
 * reference, so it must outlive the returned watches.
 */
#include "brevlin/program/system_watches.h"

#include <chrono>
#include <future>

#include "brevlin/program/window_messages.h"
#include "hestara/protocol/debug_check.h"

namespace brevlin {

bool PostSuspendAndWait(hestara::platform::IWindowSystem& windows, hestara::platform::WindowHandle window,
                        std::uint32_t timeoutMs) {
  // The job runs after the message: once it has run, the message is handled.
  auto handled = std::make_shared<std::promise<void>>();
  auto done = handled->get_future();
  // A message that could not be posted will never be handled, so this returns false at once
  // instead of waiting out the timeout.
  if (windows.PostWindowMessage(window, kMsgPower, kPowerSuspendRequest, 0) != hestara::platform::SendResult::kOk) {
    return false;
  }
  // The job shares ownership of the promise because it may still be queued when the wait times out
  // and this function returns.
  windows.Post([handled] { handled->set_value(); });
  return done.wait_for(std::chrono::milliseconds(timeoutMs)) == std::future_status::ready;
}

std::unique_ptr<SystemWatches> StartSystemWatches(hestara::platform::IWindowSystem& windows,
                                                  hestara::platform::WindowHandle window) {
  auto watches = std::make_unique<SystemWatches>();
  watches->clockAndSignals = hestara::platform::StartSystemWatch(
      {[&windows, window] { windows.PostTimeChange(window); }, [&windows, window] { windows.PostClose(window); }});

  hestara::platform::PowerWatchCallbacks power;
  // The result is dropped: after at most 4000 ms the callback returns, handled or not.
  power.onSuspend = [&windows, window] { PostSuspendAndWait(windows, window, kSuspendHandledMs); };
  power.onResume = [&windows, window] { windows.PostWindowMessage(window, kMsgPower, kPowerSuspendResume, 0); };
  power.onDeviceChange = [&windows, window](bool arrival, const std::string& maker) {
    windows.PostWindowText(window, kMsgDeviceChange, arrival ? kDeviceArrival : kDeviceRemoveComplete, 0,
                           maker.substr(0, hestara::platform::kMaxPostedText));
  };
  power.trace = [](std::string_view line) { hestara::DebugTrace(std::string(line) + "\n"); };
  watches->power = hestara::platform::StartPowerWatch(std::move(power));
  return watches;
}

}  // namespace brevlin
