#pragma once
// The fine timer on Windows: each started timer is a thread that waits on
// its wake and stop events until the deadline its function asked for; the
// elapsed milliseconds are counted from the performance counter, so a late
// wake shows as a larger count, never as lost milliseconds. The system's
// timer resolution is raised to 1 ms (timeBeginPeriod) only between
// BeginFineResolution and EndFineResolution, so an idle link leaves the
// machine's timer as it found it.
#include <cstdint>

#include "platform/periodic_timers.h"
#include "platform/tick.h"

namespace hestara::platform::win32 {

class Win32PeriodicTimer final : public IPeriodicTimer {
 public:
  Win32PeriodicTimer();
  ~Win32PeriodicTimer() override;  // stops every timer, ends the fine resolution still asked for
  Win32PeriodicTimer(const Win32PeriodicTimer&) = delete;
  Win32PeriodicTimer& operator=(const Win32PeriodicTimer&) = delete;

  bool BeginFineResolution() override;
  void EndFineResolution() override;
  std::uint32_t Start(TickFunction fn) override;
  void Wake(std::uint32_t id) override;
  void Stop(std::uint32_t id) override;

  int FineResolutionCount() const;

 private:
  PeriodicTimers timers_;
};

}  // namespace hestara::platform::win32
