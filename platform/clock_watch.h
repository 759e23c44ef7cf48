#pragma once
// Watches for the two events of the system a daemon must react to: a change
// of the system clock (someone set the time) and a request to terminate
// (SIGTERM or SIGINT). Each is reported by a callback on the watch's own
// thread; the callbacks only hand the event to the main loop.
#include <functional>
#include <memory>

namespace hestara::platform {

class ISystemWatch {
 public:
  virtual ~ISystemWatch() = default;  // stops the watch and waits for its thread
};

struct SystemWatchCallbacks {
  std::function<void()> onClockChange;  // the system clock was set
  std::function<void()> onTerminate;    // SIGTERM or SIGINT arrived
};

// Blocks SIGTERM and SIGINT for the calling thread and every thread it starts
// afterwards, so that they are only received by the watch. Call it first in
// main, before any other thread exists.
void BlockTerminationSignals();

// Starts the watch. nullptr when it could not be set up (the reason on
// standard error); the program then runs without it.
std::unique_ptr<ISystemWatch> StartSystemWatch(SystemWatchCallbacks callbacks);

}  // namespace hestara::platform
