#pragma once
// Runs the core's Tick whenever the exchange waits for time (an upload's
// next byte), on a thread of its own. It looks again at least every
// kTimerMaxSleepMs, so a deadline armed meanwhile is late by at most that.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "ridevadi/server/driver_core.h"

namespace ridevadi {

inline constexpr std::int64_t kTimerMaxSleepMs = 20;

class CDriverTimer {
 public:
  CDriverTimer(CDriverCore& core, std::function<std::int64_t()> nowMs)
      : core_(core), nowMs_(std::move(nowMs)), thread_([this] { Loop(); }) {}
  ~CDriverTimer() { Stop(); }

  void Stop() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  void Loop() {
    std::unique_lock lock(mu_);
    while (!stop_) {
      lock.unlock();
      const auto next = core_.Tick();
      const std::int64_t now = nowMs_();
      std::int64_t sleep = kTimerMaxSleepMs;
      if (next && *next - now < sleep) sleep = *next - now < 1 ? 1 : *next - now;
      lock.lock();
      cv_.wait_for(lock, std::chrono::milliseconds(sleep), [&] { return stop_; });
    }
  }

  CDriverCore& core_;
  const std::function<std::int64_t()> nowMs_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace ridevadi
