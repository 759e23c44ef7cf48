#pragma once
// Runs the core's Tick (CDriverCore::Tick, given to Start) whenever the exchange waits for time (an upload's
// next byte), on a thread of its own. The thread sleeps until the deadline
// the last Tick returned, or without limit when none was due; the core calls
// Wake when a deadline arises or comes nearer (the callback handed to it at
// construction), so an idle driver's timer never wakes.
//
// Threads: Wake from any thread (the core calls it under its own lock; mu_
// is a leaf); Tick is called on the timer's thread without mu_ held. Start
// once, Stop any number of times (the destructor stops).
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace ridevadi {

class CDriverTimer {
 public:
  explicit CDriverTimer(std::function<std::int64_t()> nowMs) : nowMs_(std::move(nowMs)) {}
  ~CDriverTimer() { Stop(); }
  CDriverTimer(const CDriverTimer&) = delete;
  CDriverTimer& operator=(const CDriverTimer&) = delete;

  // tick runs what is due and returns the next deadline (nowMs's clock),
  // nullopt when none is due.
  using TickFn = std::function<std::optional<std::int64_t>()>;
  void Start(TickFn tick) {
    tick_ = std::move(tick);
    thread_ = std::thread([this] { Loop(); });
  }

  // A deadline may have come nearer: the thread looks again at once.
  void Wake() {
    {
      std::lock_guard lock(mu_);
      woken_ = true;
    }
    cv_.notify_one();
  }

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
      woken_ = false;
      lock.unlock();
      const std::optional<std::int64_t> next = tick_();
      lock.lock();
      if (stop_) break;
      if (woken_) continue;  // armed while Tick ran: look again
      const auto wakeOrStop = [&] { return stop_ || woken_; };
      if (!next) {
        cv_.wait(lock, wakeOrStop);
      } else {
        const std::int64_t left = *next - nowMs_();
        if (left > 0) cv_.wait_for(lock, std::chrono::milliseconds(left), wakeOrStop);
      }
    }
  }

  const std::function<std::int64_t()> nowMs_;
  TickFn tick_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool woken_ = false;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace ridevadi
