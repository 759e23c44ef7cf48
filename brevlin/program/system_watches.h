#pragma once
// The system's events for the older bridge's window, each posted to its loop:
// a change of the clock (WM_TIMECHANGE) and a signal that ends the program
// (the close message), as for the serial bridge (platform/clock_watch.h);
// the system's sleep and wake (WM_POWER 1 and 2) and a USB device's arrival
// and removal with its manufacturer (WM_DEVICECHANGE 0x8000 and 0x8004,
// the maker as the message's text) (platform/power_watch.h).
//
// A suspend waits (at most kSuspendHandledMs) until the window has handled
// WM_POWER, so the RP20T's suspend byte is written before the machine sleeps.
#include <cstdint>
#include <memory>

#include "platform/clock_watch.h"
#include "platform/power_watch.h"
#include "platform/window_system.h"

namespace brevlin {

inline constexpr std::uint32_t kSuspendHandledMs = 4000;

struct SystemWatches {
  std::unique_ptr<hestara::platform::ISystemWatch> clockAndSignals;
  std::unique_ptr<hestara::platform::IPowerWatch> power;
};

// The suspend request posted to the window (WM_POWER 1); returns once the
// window has handled it, or after timeoutMs: true when it was handled.
bool PostSuspendAndWait(hestara::platform::IWindowSystem& windows, hestara::platform::WindowHandle window,
                        std::uint32_t timeoutMs);

// Watches that cannot be set up are left out (the platform says why; the
// power watch's missing sources go to the debug trace).
std::unique_ptr<SystemWatches> StartSystemWatches(hestara::platform::IWindowSystem& windows,
                                                  hestara::platform::WindowHandle window);

}  // namespace brevlin
