#pragma once
// The fine timer on Windows: each started timer is a thread that waits on
// its wake and stop events until the deadline its function asked for; the
// elapsed milliseconds are counted from the performance counter, so a late
// wake shows as a larger count, never as lost milliseconds. The system's
// timer resolution is raised to 1 ms (timeBeginPeriod) only between
// BeginFineResolution and EndFineResolution, so an idle link leaves the
// machine's timer as it found it.
#include "platform/periodic_timers.h"

namespace hestara::platform::win32 {

class Win32PeriodicTimer final : public PeriodicTimers {
 public:
  Win32PeriodicTimer();
};

}  // namespace hestara::platform::win32
