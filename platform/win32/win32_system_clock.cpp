#include "platform/win32/win32_system_clock.h"

#include <time.h>

#include "platform/win32/win32_api.h"

namespace hestara::platform::win32 {

std::int64_t SystemClock::MonotonicMicros() {
  LARGE_INTEGER frequency{};
  LARGE_INTEGER now{};
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&now);
  const std::int64_t seconds = now.QuadPart / frequency.QuadPart;
  const std::int64_t rest = now.QuadPart % frequency.QuadPart;
  return seconds * 1000000 + rest * 1000000 / frequency.QuadPart;
}

std::time_t SystemClock::Now() { return std::time(nullptr); }

std::tm SystemClock::LocalTime(std::time_t t) {
  _tzset();
  std::tm local{};
  localtime_s(&local, &t);
  return local;
}

void SystemClock::SleepMillis(std::uint32_t ms) { Sleep(ms); }

}  // namespace hestara::platform::win32
