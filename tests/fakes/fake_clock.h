#pragma once
// A clock the test sets: monotonic and wall time move only when the test
// advances them or the code under test sleeps. Its local time is UTC, UTC
// shifted by a fixed offset, or one fixed time.
#include <atomic>
#include <ctime>
#include <mutex>

#include "platform/clock.h"

namespace hestara::fakes {

// A local time as the clock messages read it: the time of day, the day of
// the year and the day of the week.
inline std::tm LocalTm(int hour, int min, int sec, int yday, int wday) {
  std::tm t{};
  t.tm_hour = hour;
  t.tm_min = min;
  t.tm_sec = sec;
  t.tm_yday = yday;
  t.tm_wday = wday;
  return t;
}

class FakeClock : public platform::IClock {
 public:
  std::int64_t MonotonicMicros() override { return micros_.load(); }
  std::time_t Now() override {
    std::lock_guard lock(mutex_);
    return base_ + static_cast<std::time_t>(micros_.load() / 1000000);
  }
  // The wall time as if the machine's zone were UTC (shifted by the offset
  // SetUtcOffset gave), unless SetLocal fixed it.
  std::tm LocalTime(std::time_t t) override {
    std::lock_guard lock(mutex_);
    lastAsked_ = t;
    if (haveLocal_) return local_;
    const std::time_t shifted = t + static_cast<std::time_t>(offset_);
    std::tm out {};
    gmtime_r(&shifted, &out);
    return out;
  }
  void SleepMillis(std::uint32_t ms) override { AdvanceMillis(ms); }

  void AdvanceMillis(std::int64_t ms) {
    std::lock_guard lock(mutex_);
    micros_ += ms * 1000;
  }
  // The wall time now; it then moves on with the monotonic time.
  void SetNow(std::time_t t) {
    std::lock_guard lock(mutex_);
    base_ = t - static_cast<std::time_t>(micros_.load() / 1000000);
  }
  // LocalTime then answers tm whatever it is asked.
  void SetLocal(const std::tm& tm) {
    std::lock_guard lock(mutex_);
    local_ = tm;
    haveLocal_ = true;
  }
  // The local time is UTC shifted by this many seconds.
  void SetUtcOffset(long seconds) {
    std::lock_guard lock(mutex_);
    offset_ = seconds;
  }
  // The time LocalTime was last asked for.
  std::time_t LastLocalTimeAsked() {
    std::lock_guard lock(mutex_);
    return lastAsked_;
  }

 private:
  std::atomic<std::int64_t> micros_{0};
  std::mutex mutex_;
  std::time_t base_ = 0;
  std::tm local_ {};
  bool haveLocal_ = false;
  long offset_ = 0;
  std::time_t lastAsked_ = 0;
};

}  // namespace hestara::fakes
