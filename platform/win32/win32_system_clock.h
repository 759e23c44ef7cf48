#pragma once
// Time on Windows: the performance counter, time() and localtime_s in the
// process's time zone (TZ, when set, is read again at every conversion).
#include "platform/clock.h"

namespace hestara::platform::win32 {

class SystemClock final : public IClock {
 public:
  std::int64_t MonotonicMicros() override;
  std::time_t Now() override;
  std::tm LocalTime(std::time_t t) override;
  void SleepMillis(std::uint32_t ms) override;
};

}  // namespace hestara::platform::win32
