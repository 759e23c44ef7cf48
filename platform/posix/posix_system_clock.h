#pragma once
// Time on POSIX: CLOCK_MONOTONIC, time() and localtime_r in the process's
// time zone (TZ is read again at every conversion).
#include "platform/clock.h"

namespace hestara::platform::posix {

class SystemClock final : public IClock {
 public:
  std::int64_t MonotonicMicros() override;
  std::time_t Now() override;
  std::tm LocalTime(std::time_t t) override;
  void SleepMillis(std::uint32_t ms) override;
};

}  // namespace hestara::platform::posix
