#include "platform/posix/posix_system_clock.h"

#include <cerrno>

#include <time.h>

namespace hestara::platform::posix {

std::int64_t SystemClock::MonotonicMicros() {
  timespec ts {};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

std::time_t SystemClock::Now() { return ::time(nullptr); }

std::tm SystemClock::LocalTime(std::time_t t) {
  ::tzset();
  std::tm out {};
  ::localtime_r(&t, &out);
  return out;
}

void SystemClock::SleepMillis(std::uint32_t ms) {
  timespec left {static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace hestara::platform::posix
