// The fine timer's contract (platform/tick.h), the same cases on every
// system: calls until stopped and none after, a stop from inside the timer's
// function, the fine resolution's count, whole milliseconds that add up to
// the time that passed, the sleep a function asks for and the wake that cuts
// it short.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/platform/contract/system_under_test.h"

namespace hestara::platform_contract {
namespace {

using platform::IPeriodicTimer;

// Counts what the timer's thread reports; a wait gives up only after a
// bound no working timer comes near, so a broken one fails instead of hanging.
class Signal {
 public:
  void Notify() {
    std::lock_guard lock(mutex_);
    ++count_;
    cv_.notify_all();
  }
  [[nodiscard]] bool WaitFor(int count) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(60), [&] { return count_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int count_ = 0;
};

// A timer function that asks for every millisecond.
template <typename F>
IPeriodicTimer::TickFunction EveryMs(F f) {
  return [f](std::uint32_t) mutable -> std::uint32_t {
    f();
    return 1;
  };
}

std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void ExpectNoTimerRunning(const TimerUnderTest& sut) {
  if (sut.runningTimers) {
    EXPECT_EQ(sut.runningTimers(), 0);
  }
}

TEST(TimerContract, CallsBackRepeatedlyAndNotAfterStopReturns) {
  auto sut = MakeTimer();
  auto& timer = *sut.timer;
  std::atomic<int> calls{0};
  Signal tenCalls;
  const auto id = timer.Start(EveryMs([&] {
    if (++calls == 10) tenCalls.Notify();
  }));
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(tenCalls.WaitFor(1));
  timer.Stop(id);
  const int afterStop = calls.load();
  EXPECT_GE(afterStop, 10);
  ExpectNoTimerRunning(sut);
  // Stop waited for a running call; nothing is called any more.
  timer.Stop(id);  // a second stop is harmless
  auto other = MakeTimer();  // a fresh timer's ticks give the old one time to misbehave
  Signal oneCall;
  const auto id2 = other.timer->Start(EveryMs([&] { oneCall.Notify(); }));
  ASSERT_TRUE(oneCall.WaitFor(3));
  other.timer->Stop(id2);
  EXPECT_EQ(calls.load(), afterStop);
}

TEST(TimerContract, StopFromInsideTheCallbackDoesNotDeadlockAndEndsTheCalls) {
  auto sut = MakeTimer();
  auto& timer = *sut.timer;
  std::atomic<int> calls{0};
  std::atomic<std::uint32_t> id{0};
  Signal stopped;
  std::mutex startMutex;
  std::unique_lock hold(startMutex);  // the callback waits until id is known
  id = timer.Start(EveryMs([&] {
    std::lock_guard wait(startMutex);
    if (++calls == 3) {
      timer.Stop(id.load());
      stopped.Notify();
    }
  }));
  ASSERT_NE(id.load(), 0u);
  hold.unlock();
  ASSERT_TRUE(stopped.WaitFor(1));
  // A new timer starts after one that stopped itself and joins its ended
  // thread; the stopped one never calls again.
  Signal ticks;
  const auto id2 = timer.Start(EveryMs([&] { ticks.Notify(); }));
  ASSERT_NE(id2, 0u);
  ASSERT_TRUE(ticks.WaitFor(5));
  timer.Stop(id2);
  EXPECT_EQ(calls.load(), 3);
  ExpectNoTimerRunning(sut);
}

TEST(TimerContract, FineResolutionIsACountedStateAroundRunningTimers) {
  auto sut = MakeTimer();
  auto& timer = *sut.timer;
  EXPECT_TRUE(timer.BeginFineResolution());
  EXPECT_TRUE(timer.BeginFineResolution());
  EXPECT_EQ(sut.fineResolutionCount(), 2);
  Signal ticks;
  const auto id = timer.Start(EveryMs([&] { ticks.Notify(); }));
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(ticks.WaitFor(3));
  timer.Stop(id);
  timer.EndFineResolution();
  timer.EndFineResolution();
  timer.EndFineResolution();  // an unpaired end does not go below zero
  EXPECT_EQ(sut.fineResolutionCount(), 0);
  EXPECT_TRUE(timer.BeginFineResolution());
  EXPECT_EQ(sut.fineResolutionCount(), 1);
  timer.EndFineResolution();
}

TEST(TimerContract, AnEmptyFunctionIsRefused) {
  auto sut = MakeTimer();
  EXPECT_EQ(sut.timer->Start(nullptr), 0u);
  ExpectNoTimerRunning(sut);
}

TEST(TimerContract, TheDestructorStopsWhatStillRuns) {
  std::atomic<int> calls{0};
  Signal ran;
  {
    auto sut = MakeTimer();
    ASSERT_NE(sut.timer->Start(EveryMs([&] {
      ++calls;
      ran.Notify();
    })), 0u);
    ASSERT_TRUE(ran.WaitFor(2));
  }
  const int atEnd = calls.load();
  auto other = MakeTimer();
  Signal ticks;
  const auto id = other.timer->Start(EveryMs([&] { ticks.Notify(); }));
  ASSERT_TRUE(ticks.WaitFor(3));
  other.timer->Stop(id);
  EXPECT_EQ(calls.load(), atEnd);
}

// Asserted from the order of clock readings, never from how long anything
// took: the timer counts whole milliseconds from the monotonic clock, carrying
// the rest, so after k calls the sum of the counts S(k) satisfies
//   start + S(k) ms <= reading before call k <= t(k)  (t: what call k reads), and
//   start + S(k+1) ms > reading before call k+1 - 1 ms >= end of call k - 1 ms,
// with start between the moment before Start and the first call's t.
TEST(TimerContract, ElapsedCountsAddUpToTheTimeThatPassedAndAStallGivesOneLargerCount) {
  struct Call {
    std::uint32_t elapsed;
    std::int64_t at;
    std::int64_t end;
  };
  std::vector<Call> calls;
  calls.reserve(64);
  Signal done;
  auto sut = MakeTimer();
  auto& timer = *sut.timer;
  const std::int64_t before = NowNs();
  const auto id = timer.Start([&](std::uint32_t elapsed) -> std::uint32_t {
    const std::int64_t at = NowNs();
    if (calls.size() == 20) std::this_thread::sleep_for(std::chrono::milliseconds(30));  // a stall
    if (calls.size() < 40) calls.push_back({elapsed, at, NowNs()});
    if (calls.size() == 40) done.Notify();
    return 1;
  });
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(done.WaitFor(1));
  timer.Stop(id);
  ASSERT_EQ(calls.size(), 40u);
  constexpr std::int64_t kMs = 1000000;
  std::int64_t sum = 0;
  for (std::size_t k = 0; k < calls.size(); ++k) {
    EXPECT_GE(calls[k].elapsed, 1u) << k;
    sum += calls[k].elapsed;
    EXPECT_LE(before + sum * kMs, calls[k].at) << "counted ahead of the clock at call " << k;
    if (k > 0) {
      EXPECT_GT(calls[0].at + sum * kMs, calls[k - 1].end - kMs) << "lost milliseconds at call " << k;
    }
  }
  EXPECT_GE(calls[21].elapsed, 30u);  // the stall is made up at once
}

TEST(TimerContract, SleepsForTheDelayAskedForAndAWakeCutsItShort) {
  std::atomic<int> calls{0};
  std::atomic<std::uint32_t> secondElapsed{0};
  Signal called;
  auto sut = MakeTimer();
  auto& timer = *sut.timer;
  const auto id = timer.Start([&](std::uint32_t elapsed) -> std::uint32_t {
    if (++calls == 2) secondElapsed = elapsed;
    called.Notify();
    return 3600000;  // an hour
  });
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(called.WaitFor(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(calls.load(), 1);  // still asleep
  timer.Wake(id);
  ASSERT_TRUE(called.WaitFor(2)) << "the wake did not end the long sleep";
  EXPECT_GE(secondElapsed.load(), 200u);  // the whole sleep is told, nothing lost
  timer.Wake(id + 1);                     // an unknown id is ignored
  timer.Stop(id);
  timer.Wake(id);  // and so is a stopped one
  EXPECT_EQ(calls.load(), 2);
}

TEST(TimerContract, AWakeDuringTheCallShortensTheDelayItReturns) {
  std::atomic<int> calls{0};
  Signal called;
  auto sut = MakeTimer();
  auto& timer = *sut.timer;
  std::atomic<std::uint32_t> id{0};
  std::mutex startMutex;
  std::unique_lock hold(startMutex);  // the callback waits until id is known
  id = timer.Start([&](std::uint32_t) -> std::uint32_t {
    std::lock_guard wait(startMutex);
    if (++calls == 1) timer.Wake(id.load());  // as if something was armed meanwhile
    called.Notify();
    return 3600000;
  });
  ASSERT_NE(id.load(), 0u);
  hold.unlock();
  ASSERT_TRUE(called.WaitFor(2));  // the second call comes without another wake
  timer.Stop(id.load());
  EXPECT_EQ(calls.load(), 2);
}

}  // namespace
}  // namespace hestara::platform_contract
