#pragma once
// The fine timer (the link's tick). Its function is told how many whole
// milliseconds passed since its previous call and answers how long it may
// sleep, so a timer with nothing to count does not wake every millisecond.
#include <cstdint>
#include <functional>

namespace hestara::platform {

class IPeriodicTimer {
 public:
  // elapsedMs: whole milliseconds since the previous call (since Start for
  // the first), at least 1; a stall shows as a larger count, never as lost
  // or doubled milliseconds. Returns the milliseconds that may pass before
  // the next call (0 is taken as 1).
  using TickFunction = std::function<std::uint32_t(std::uint32_t elapsedMs)>;

  virtual ~IPeriodicTimer() = default;
  // Raise / lower the timer resolution to 1 ms (paired; false when refused).
  virtual bool BeginFineResolution() = 0;
  virtual void EndFineResolution() = 0;
  // Starts a timer calling fn on a timer thread, first about 1 ms from now.
  // Returns a nonzero id, or 0 when it could not be started.
  virtual std::uint32_t Start(TickFunction fn) = 0;
  // Makes the next call come within about 1 ms, however long fn asked to
  // sleep; a wake that arrives while fn runs applies to the delay it returns.
  // From any thread, with any lock held: never waits for a running call.
  // Cheap when the timer already runs every millisecond. Unknown ids are
  // ignored.
  virtual void Wake(std::uint32_t id) = 0;
  // Stops the timer. From another thread it waits until a running call of fn
  // has returned; from inside fn it only marks the timer stopped.
  virtual void Stop(std::uint32_t id) = 0;
};

}  // namespace hestara::platform
