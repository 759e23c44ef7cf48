#include "gantrel/link/ms_timer.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/fakes/fake_tick.h"

namespace gantrel {
namespace {

// An entry that counts its calls and asks for every millisecond.
CMsTimer::Callback EveryMs(int& calls) {
  return [&calls](std::uint32_t) -> std::uint32_t {
    ++calls;
    return 1;
  };
}

TEST(MsTimer, RunsWhileItHasEntriesAndForTheRunOutAfterTheLast) {
  hestara::fakes::FakePeriodicTimer timer;
  CMsTimer ms(timer);
  ms.Initialise(10);
  int calls = 0;
  const auto position = ms.Add(EveryMs(calls));
  ASSERT_NE(position, 0u);
  EXPECT_EQ(timer.RunningTimers(), 1);
  EXPECT_EQ(timer.FineResolutionDepth(), 1);
  timer.Advance(5);
  EXPECT_EQ(calls, 5);
  ms.Remove(position);
  timer.Advance(10);
  EXPECT_EQ(calls, 5);
  EXPECT_TRUE(ms.Running());  // the run-out
  timer.Advance(1);
  EXPECT_FALSE(ms.Running());
  EXPECT_EQ(timer.RunningTimers(), 0);
  EXPECT_EQ(timer.FineResolutionDepth(), 0);
}

TEST(MsTimer, AnEntryMayRemoveItselfAndTheNextStillRuns) {
  hestara::fakes::FakePeriodicTimer timer;
  CMsTimer ms(timer);
  ms.Initialise(2500);
  std::uint32_t first = 0;
  int firstCalls = 0;
  int secondCalls = 0;
  first = ms.Add([&](std::uint32_t) -> std::uint32_t {
    ++firstCalls;
    ms.Remove(first);
    return 1;
  });
  ms.Add(EveryMs(secondCalls));
  timer.Advance(3);
  EXPECT_EQ(firstCalls, 1);
  EXPECT_EQ(secondCalls, 3);
}

TEST(MsTimer, AddingAgainDuringTheRunOutKeepsTheSameTimer) {
  hestara::fakes::FakePeriodicTimer timer;
  CMsTimer ms(timer);
  ms.Initialise(10);
  ms.Remove(ms.Add([](std::uint32_t) -> std::uint32_t { return 1; }));
  timer.Advance(5);
  int calls = 0;
  ms.Add(EveryMs(calls));
  timer.Advance(100);
  EXPECT_EQ(calls, 100);
  EXPECT_EQ(timer.Starts(), 1);
}

TEST(MsTimer, RefusedStartAddsNothingAndAnotherAddTriesAgain) {
  hestara::fakes::FakePeriodicTimer timer;
  CMsTimer ms(timer);
  timer.RefuseStart(true);
  EXPECT_EQ(ms.Add([](std::uint32_t) -> std::uint32_t { return 1; }), 0u);
  EXPECT_EQ(timer.FineResolutionDepth(), 0);
  timer.RefuseStart(false);
  EXPECT_NE(ms.Add([](std::uint32_t) -> std::uint32_t { return 1; }), 0u);
  ms.Stop();
  EXPECT_FALSE(ms.Running());
  EXPECT_EQ(timer.FineResolutionDepth(), 0);
}

// Entries that ask for long delays: the timer sleeps for the least of them,
// each entry is told the whole time that passed, and Wake cuts a sleep short.
TEST(MsTimer, SleepsForTheLeastDelayAndTellsEveryEntryTheTimeThatPassed) {
  hestara::fakes::FakePeriodicTimer timer;
  CMsTimer ms(timer);
  ms.Initialise(2500);
  std::vector<std::uint32_t> a;
  std::vector<std::uint32_t> b;
  ms.Add([&](std::uint32_t elapsed) -> std::uint32_t {
    a.push_back(elapsed);
    return 300;
  });
  ms.Add([&](std::uint32_t elapsed) -> std::uint32_t {
    b.push_back(elapsed);
    return 200;
  });
  timer.Advance(1000);
  // Calls at 1, 201, 401, 601, 801: each told the time since the previous call.
  EXPECT_EQ(timer.Calls(), 5);
  EXPECT_EQ(a, (std::vector<std::uint32_t>{1, 200, 200, 200, 200}));
  EXPECT_EQ(b, a);
  EXPECT_EQ(timer.MsToNextCall(), 1);  // 1000 ms in, the next is due at 1001
  timer.Advance(50);
  ms.Wake();
  EXPECT_EQ(timer.MsToNextCall(), 1);
  timer.Advance(1);
  EXPECT_EQ(a.back(), 50u);  // the call at 1001, then the woken one at 1051
  std::uint32_t sum = 0;
  for (auto e : a) sum += e;
  EXPECT_EQ(sum, 1051u);  // nothing lost or counted twice
  EXPECT_EQ(timer.MsToNextCall(), 200);
}

TEST(MsTimer, TheRunOutEndsOnTimeWhenTheLastEntryLeavesDuringALongSleep) {
  hestara::fakes::FakePeriodicTimer timer;
  CMsTimer ms(timer);
  ms.Initialise(100);
  const auto position = ms.Add([](std::uint32_t) -> std::uint32_t { return 100000; });
  timer.Advance(1);
  EXPECT_EQ(timer.MsToNextCall(), 100000);
  timer.Advance(5000);
  ms.Remove(position);  // the sleep before is not charged to the run-out
  timer.Advance(100);
  EXPECT_TRUE(ms.Running());
  timer.Advance(1);
  EXPECT_FALSE(ms.Running());
  EXPECT_EQ(timer.FineResolutionDepth(), 0);
  EXPECT_EQ(timer.Calls(), 3);  // at 1, 1 ms after the removal, at the run-out's end
}

TEST(MsTimer, AnEntryAddedDuringARunOutIsCalledAtOnceAndToldOneMs) {
  hestara::fakes::FakePeriodicTimer timer;
  CMsTimer ms(timer);
  ms.Initialise(2500);
  ms.Remove(ms.Add([](std::uint32_t) -> std::uint32_t { return 1; }));
  timer.Advance(1000);  // the run-out sleeps
  std::vector<std::uint32_t> seen;
  ms.Add([&](std::uint32_t elapsed) -> std::uint32_t {
    seen.push_back(elapsed);
    return 1;
  });
  timer.Advance(2);
  EXPECT_EQ(seen, (std::vector<std::uint32_t>{1, 1}));
}

}  // namespace
}  // namespace gantrel
