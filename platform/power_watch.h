#pragma once
// Watches the system's power and devices for a program: the system is about
// to sleep or has woken (logind's PrepareForSleep where the system has it),
// and a USB device arrived or was removed, with its manufacturer (udev).
// Each is reported by a callback on the watch's own thread; the callbacks
// hand the event to the main loop.
//
// The watch holds a delay lock on sleep while it runs, so the system waits
// (at most logind's InhibitDelayMaxSec) until onSuspend has returned: a
// program gets to write what must go out before the machine sleeps.
//
// Either source may be missing (no system bus, no logind, no udev, as in a
// container): the watch then says so once through trace and goes on with
// what it has; the events can also be posted by hand (zorvctl power,
// zorvctl devicechange).
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace hestara::platform {

class IPowerWatch {
 public:
  virtual ~IPowerWatch() = default;  // stops the watch and waits for its thread
};

struct PowerWatchCallbacks {
  // The system is about to sleep; it sleeps once this returns (or the delay ends).
  std::function<void()> onSuspend;
  // The system has woken.
  std::function<void()> onResume;
  // A USB device arrived (true) or was removed (false); maker: its
  // manufacturer as the device reports it (empty when unknown).
  std::function<void(bool arrival, const std::string& maker)> onDeviceChange;
  // One line for each source that cannot be watched.
  std::function<void(std::string_view)> trace;
};

// Starts the watch; nullptr only when no thread could be started.
std::unique_ptr<IPowerWatch> StartPowerWatch(PowerWatchCallbacks callbacks);

}  // namespace hestara::platform
