#pragma once
// The fine timer on POSIX: each started timer is a thread that sleeps in
// ppoll until the deadline its function asked for (CLOCK_MONOTONIC) or until
// a wake or the stop arrives on its eventfd; the elapsed milliseconds are
// counted from the monotonic clock. Linux timers already have fine resolution, so
// Begin/EndFineResolution only count how often the fine resolution is asked
// for (a paired count, never below 0).
#include "platform/periodic_timers.h"

namespace hestara::platform::posix {

class PosixPeriodicTimer final : public PeriodicTimers {
 public:
  PosixPeriodicTimer();
};

}  // namespace hestara::platform::posix
