#include "brevlin/program/system_watches.h"

#include <chrono>
#include <future>

#include "brevlin/program/window_messages.h"
#include "hestara/protocol/debug_check.h"

namespace brevlin {

std::unique_ptr<SystemWatches> StartSystemWatches(hestara::platform::IWindowSystem& windows,
                                                  hestara::platform::WindowHandle window) {
  auto watches = std::make_unique<SystemWatches>();
  watches->clockAndSignals = hestara::platform::StartSystemWatch(
      {[&windows, window] { windows.PostTimeChange(window); }, [&windows, window] { windows.PostClose(window); }});

  hestara::platform::PowerWatchCallbacks power;
  power.onSuspend = [&windows, window] {
    // The job runs after the message: once it has run, the message is handled.
    auto handled = std::make_shared<std::promise<void>>();
    auto done = handled->get_future();
    windows.PostWindowMessage(window, kMsgPower, kPowerSuspendRequest, 0);
    windows.Post([handled] { handled->set_value(); });
    done.wait_for(std::chrono::milliseconds(kSuspendHandledMs));
  };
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
