#pragma once
// Where the simulated interface takes its time from: the runner gives it the
// monotonic clock, tests a clock they move by hand.
#include <chrono>
#include <cstdint>

namespace rv22t {

class ITimeSource {
 public:
  virtual ~ITimeSource() = default;
  // Microseconds on a monotonic scale.
  virtual std::int64_t NowMicros() = 0;
};

// The monotonic clock of the machine (CLOCK_MONOTONIC on Linux).
class SteadyTimeSource : public ITimeSource {
 public:
  std::int64_t NowMicros() override {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
};

}  // namespace rv22t
