// The driver's timer thread: it runs the tick only when something is due,
// sleeps without limit otherwise, and a wake-up makes it look again at once.
// Real time with generous bounds: outcomes only, no timing is asserted.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>

#include "ridevadi/server/driver_timer.h"

namespace {

using namespace std::chrono_literals;

std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A tick that counts its calls and returns the deadline set for it.
struct ScriptedTick {
  std::mutex mu;
  std::optional<std::int64_t> deadline;
  std::atomic<int> calls{0};
  std::atomic<int> due{0};  // calls made at or after the deadline

  std::optional<std::int64_t> operator()() {
    ++calls;
    std::lock_guard lock(mu);
    if (deadline && NowMs() >= *deadline) {
      ++due;
      deadline.reset();
    }
    return deadline;
  }
  void Arm(std::int64_t at) {
    std::lock_guard lock(mu);
    deadline = at;
  }
};

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

TEST(DriverTimerTest, IdleTimerTicksOnceAndSleepsUntilWoken) {
  ScriptedTick tick;
  ridevadi::CDriverTimer timer(NowMs);
  timer.Start([&] { return tick(); });
  ASSERT_TRUE(WaitFor([&] { return tick.calls.load() >= 1; }));
  // Nothing due: a timer that looked again every few milliseconds would have
  // ticked dozens of times by now.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(tick.calls.load(), 1);

  // A deadline armed while it sleeps is run once its wake-up came, and then
  // the timer is idle again.
  tick.Arm(NowMs() + 50);
  timer.Wake();
  ASSERT_TRUE(WaitFor([&] { return tick.due.load() == 1; }));
  const int afterDue = tick.calls.load();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(tick.calls.load(), afterDue);
  EXPECT_LE(afterDue, 4);  // the first tick, the wake-up, the deadline (and one spare)
  timer.Stop();
}

TEST(DriverTimerTest, SleepsUntilTheDeadlineTickReturnedAndStopsBeforeAFarOne) {
  ScriptedTick tick;
  tick.Arm(NowMs() + 100);
  ridevadi::CDriverTimer timer(NowMs);
  timer.Start([&] { return tick(); });
  // No wake-up: the returned deadline alone brings it back.
  ASSERT_TRUE(WaitFor([&] { return tick.due.load() == 1; }));
  EXPECT_LE(tick.calls.load(), 3);
  // A deadline far away does not hold up the stop.
  tick.Arm(NowMs() + 3600 * 1000);
  timer.Wake();
  ASSERT_TRUE(WaitFor([&] { return tick.calls.load() >= 3; }));
  timer.Stop();
  EXPECT_TRUE(tick.deadline.has_value());
}

}  // namespace
