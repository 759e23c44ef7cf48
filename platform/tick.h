#pragma once
// The fine periodic timer (the link's 1 ms tick).
#include <cstdint>
#include <functional>

namespace hestara::platform {

class IPeriodicTimer {
 public:
  virtual ~IPeriodicTimer() = default;
  // Raise / lower the timer resolution to 1 ms (paired; false when refused).
  virtual bool BeginFineResolution() = 0;
  virtual void EndFineResolution() = 0;
  // Starts a periodic timer calling fn every periodMs on a timer thread.
  // Returns a nonzero id, or 0 when it could not be started.
  virtual std::uint32_t Start(std::uint32_t periodMs, std::function<void()> fn) = 0;
  // Stops the timer. From another thread it waits until a running call of fn
  // has returned; from inside fn it only marks the timer stopped.
  virtual void Stop(std::uint32_t id) = 0;
};

}  // namespace hestara::platform
