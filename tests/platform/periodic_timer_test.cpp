#include "platform/posix/periodic_timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace hestara::platform::posix {
namespace {

// Waits (without a time limit that could make the test flaky) until pred holds.
class Signal {
 public:
  void Notify() {
    std::lock_guard lock(mutex_);
    ++count_;
    cv_.notify_all();
  }
  void WaitFor(int count) {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return count_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int count_ = 0;
};

TEST(PeriodicTimer, CallsBackRepeatedlyAndNotAfterStopReturns) {
  PosixPeriodicTimer timer;
  std::atomic<int> calls{0};
  Signal tenCalls;
  const auto id = timer.Start(1, [&] {
    if (++calls == 10) tenCalls.Notify();
  });
  ASSERT_NE(id, 0u);
  tenCalls.WaitFor(1);
  timer.Stop(id);
  const int afterStop = calls.load();
  EXPECT_GE(afterStop, 10);
  EXPECT_EQ(timer.RunningTimers(), 0);
  // Stop waited for a running call; nothing is called any more.
  timer.Stop(id);  // a second stop is harmless
  PosixPeriodicTimer other;  // a fresh timer's ticks give the old one time to misbehave
  Signal oneCall;
  const auto id2 = other.Start(1, [&] { oneCall.Notify(); });
  oneCall.WaitFor(3);
  other.Stop(id2);
  EXPECT_EQ(calls.load(), afterStop);
}

TEST(PeriodicTimer, StopFromInsideTheCallbackDoesNotDeadlockAndEndsTheCalls) {
  PosixPeriodicTimer timer;
  std::atomic<int> calls{0};
  std::atomic<std::uint32_t> id{0};
  Signal stopped;
  std::mutex startMutex;
  std::unique_lock hold(startMutex);  // the callback waits until id is known
  id = timer.Start(1, [&] {
    std::lock_guard wait(startMutex);
    if (++calls == 3) {
      timer.Stop(id.load());
      stopped.Notify();
    }
  });
  ASSERT_NE(id.load(), 0u);
  hold.unlock();
  stopped.WaitFor(1);
  // A new timer joins the ended thread; the stopped one never calls again.
  Signal ticks;
  const auto id2 = timer.Start(1, [&] { ticks.Notify(); });
  ticks.WaitFor(5);
  timer.Stop(id2);
  EXPECT_EQ(calls.load(), 3);
  EXPECT_EQ(timer.RunningTimers(), 0);
}

TEST(PeriodicTimer, FineResolutionIsACountedStateAndBadStartsAreRefused) {
  PosixPeriodicTimer timer;
  EXPECT_TRUE(timer.BeginFineResolution());
  EXPECT_TRUE(timer.BeginFineResolution());
  EXPECT_EQ(timer.FineResolutionCount(), 2);
  timer.EndFineResolution();
  timer.EndFineResolution();
  timer.EndFineResolution();  // an unpaired end does not go below zero
  EXPECT_EQ(timer.FineResolutionCount(), 0);
  EXPECT_EQ(timer.Start(0, [] {}), 0u);
  EXPECT_EQ(timer.Start(1, nullptr), 0u);
}

TEST(PeriodicTimer, TheDestructorStopsWhatStillRuns) {
  std::atomic<int> calls{0};
  Signal ran;
  {
    PosixPeriodicTimer timer;
    ASSERT_NE(timer.Start(1, [&] {
      ++calls;
      ran.Notify();
    }), 0u);
    ran.WaitFor(2);
  }
  const int atEnd = calls.load();
  PosixPeriodicTimer other;
  Signal ticks;
  const auto id = other.Start(1, [&] { ticks.Notify(); });
  ticks.WaitFor(3);
  other.Stop(id);
  EXPECT_EQ(calls.load(), atEnd);
}

}  // namespace
}  // namespace hestara::platform::posix
