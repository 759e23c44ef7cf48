// The fine timer on Windows: elapsed milliseconds counted whole, a long
// sleep cut short by a wake, a stop from inside the timer's function.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/win32/win32_periodic_timer.h"

namespace hestara::win32_tests {
namespace {

constexpr auto kDeadline = std::chrono::seconds(60);

template <typename Condition>
bool WaitFor(Condition condition) {
  const auto until = std::chrono::steady_clock::now() + kDeadline;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

TEST(Win32TimerTest, CountsTheElapsedMillisecondsAndSleepsAsLongAsAsked) {
  platform::win32::Win32PeriodicTimer timer;
  ASSERT_TRUE(timer.BeginFineResolution());
  std::atomic<std::uint32_t> counted{0};
  std::atomic<int> calls{0};
  std::atomic<bool> sleepLong{false};
  const auto started = std::chrono::steady_clock::now();
  const std::uint32_t id = timer.Start([&](std::uint32_t elapsed) -> std::uint32_t {
    EXPECT_GE(elapsed, 1u);
    counted += elapsed;
    ++calls;
    return sleepLong ? 600000 : 1;
  });
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(WaitFor([&] { return counted >= 100; }));
  // The count never runs ahead of the time that passed.
  const auto passed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  EXPECT_LE(counted.load(), static_cast<std::uint32_t>(passed) + 1);

  // Asked to sleep ten minutes, it wakes at once when told to.
  sleepLong = true;
  const int before = calls + 1;  // the call that asks for the long sleep
  ASSERT_TRUE(WaitFor([&] { return calls >= before; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const int sleeping = calls;
  timer.Wake(id);
  ASSERT_TRUE(WaitFor([&] { return calls > sleeping; })) << "the wake did not end the long sleep";
  timer.Stop(id);
  timer.EndFineResolution();
  EXPECT_EQ(timer.FineResolutionCount(), 0);
}

TEST(Win32TimerTest, ATimerStoppedFromItsOwnFunctionIsNotCalledAgain) {
  platform::win32::Win32PeriodicTimer timer;
  std::atomic<int> calls{0};
  std::atomic<std::uint32_t> id{0};
  std::atomic<bool> ready{false};
  id = timer.Start([&](std::uint32_t) -> std::uint32_t {
    while (!ready) std::this_thread::yield();
    if (++calls == 3) timer.Stop(id);
    return 1;
  });
  ASSERT_NE(id.load(), 0u);
  ready = true;
  ASSERT_TRUE(WaitFor([&] { return calls >= 3; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(calls.load(), 3);
  // A new timer still starts after one that stopped itself.
  std::atomic<int> again{0};
  const std::uint32_t second = timer.Start([&](std::uint32_t) -> std::uint32_t {
    ++again;
    return 1;
  });
  ASSERT_TRUE(WaitFor([&] { return again > 0; }));
  timer.Stop(second);
}

TEST(Win32TimerTest, AnEmptyFunctionIsRefusedInsteadOfStartingAThreadThatCannotCallIt) {
  platform::win32::Win32PeriodicTimer timer;
  EXPECT_EQ(timer.Start({}), 0u);
  // The timer still serves a real function afterwards.
  std::atomic<int> calls{0};
  const std::uint32_t id = timer.Start([&](std::uint32_t) -> std::uint32_t {
    ++calls;
    return 1;
  });
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(WaitFor([&] { return calls > 0; }));
  timer.Stop(id);
}

}  // namespace
}  // namespace hestara::win32_tests
