#include "brevlin/program/system_watches.h"

namespace brevlin {

std::unique_ptr<SystemWatches> StartSystemWatches(hestara::platform::IWindowSystem& windows,
                                                  hestara::platform::WindowHandle window) {
  auto watches = std::make_unique<SystemWatches>();
  watches->clockAndSignals = hestara::platform::StartSystemWatch(
      {[&windows, window] { windows.PostTimeChange(window); }, [&windows, window] { windows.PostClose(window); }});
  return watches;
}

}  // namespace brevlin
