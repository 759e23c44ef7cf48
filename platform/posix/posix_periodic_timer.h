#pragma once
// The fine timer on POSIX: each started timer is a thread that sleeps in
// ppoll until the deadline its function asked for (CLOCK_MONOTONIC) or until
// a wake or the stop arrives on its eventfd; the elapsed milliseconds are
// counted from the monotonic clock. Linux timers already have fine resolution, so
// Begin/EndFineResolution only count how often the fine resolution is asked
// for (a paired count, never below 0).
#include <cstdint>

#include "platform/periodic_timers.h"
#include "platform/tick.h"

namespace hestara::platform::posix {

class PosixPeriodicTimer final : public IPeriodicTimer {
 public:
  PosixPeriodicTimer();
  ~PosixPeriodicTimer() override;  // stops every timer
  PosixPeriodicTimer(const PosixPeriodicTimer&) = delete;
  PosixPeriodicTimer& operator=(const PosixPeriodicTimer&) = delete;

  bool BeginFineResolution() override;
  void EndFineResolution() override;
  std::uint32_t Start(TickFunction fn) override;
  void Wake(std::uint32_t id) override;
  void Stop(std::uint32_t id) override;

  int FineResolutionCount() const;
  int RunningTimers() const;

 private:
  PeriodicTimers timers_;
};

}  // namespace hestara::platform::posix
