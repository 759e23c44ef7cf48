#pragma once
// The fine timer on Windows: each started timer is a thread that waits on
// its wake and stop events until the deadline its function asked for; the
// elapsed milliseconds are counted from the performance counter, so a late
// wake shows as a larger count, never as lost milliseconds. The system's
// timer resolution is raised to 1 ms (timeBeginPeriod) only between
// BeginFineResolution and EndFineResolution, so an idle link leaves the
// machine's timer as it found it.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/tick.h"

namespace hestara::platform::win32 {

class Win32PeriodicTimer final : public IPeriodicTimer {
 public:
  Win32PeriodicTimer();
  ~Win32PeriodicTimer() override;  // stops every timer
  Win32PeriodicTimer(const Win32PeriodicTimer&) = delete;
  Win32PeriodicTimer& operator=(const Win32PeriodicTimer&) = delete;

  bool BeginFineResolution() override;
  void EndFineResolution() override;
  std::uint32_t Start(TickFunction fn) override;
  void Wake(std::uint32_t id) override;
  void Stop(std::uint32_t id) override;

  int FineResolutionCount() const;

  struct Timer;

 private:
  void JoinFinished();
  mutable std::mutex mutex_;
  int fineCount_ = 0;
  std::uint32_t nextId_ = 1;
  std::map<std::uint32_t, std::shared_ptr<Timer>> timers_;
  std::vector<std::shared_ptr<Timer>> finished_;
};

}  // namespace hestara::platform::win32
