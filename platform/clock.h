#pragma once
// Time: a monotonic clock for time-outs, the wall clock and local time.
#include <cstdint>
#include <ctime>

namespace hestara::platform {

class IClock {
 public:
  virtual ~IClock() = default;
  virtual std::int64_t MonotonicMicros() = 0;
  std::int64_t MonotonicMillis() { return MonotonicMicros() / 1000; }
  // Seconds since the epoch (UTC).
  virtual std::time_t Now() = 0;
  // Local time of the machine for t (the process's time zone).
  virtual std::tm LocalTime(std::time_t t) = 0;
  virtual void SleepMillis(std::uint32_t ms) = 0;
};

}  // namespace hestara::platform
