#pragma once
// The system's events for the older bridge's window, each posted to its loop:
// a change of the clock (WM_TIMECHANGE) and a signal that ends the program
// (the close message), as for the serial bridge (platform/clock_watch.h).
#include <memory>

#include "platform/clock_watch.h"
#include "platform/windows.h"

namespace brevlin {

struct SystemWatches {
  std::unique_ptr<hestara::platform::ISystemWatch> clockAndSignals;
};

// Watches that cannot be set up are left out (the platform says why).
std::unique_ptr<SystemWatches> StartSystemWatches(hestara::platform::IWindowSystem& windows,
                                                  hestara::platform::WindowHandle window);

}  // namespace brevlin
