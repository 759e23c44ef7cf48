#include "gantrel/link/ms_timer.h"

#include <gtest/gtest.h>

#include "tests/fakes/fake_tick.h"

namespace gantrel {
namespace {

TEST(MsTimer, RunsWhileItHasEntriesAndForTheRunOutAfterTheLast) {
  hestara::fakes::FakePeriodicTimer timer;
  CMsTimer ms(timer);
  ms.Initialise(10);
  int calls = 0;
  const auto position = ms.Add([&] { ++calls; });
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
  first = ms.Add([&] {
    ++firstCalls;
    ms.Remove(first);
  });
  ms.Add([&] { ++secondCalls; });
  timer.Advance(3);
  EXPECT_EQ(firstCalls, 1);
  EXPECT_EQ(secondCalls, 3);
}

TEST(MsTimer, AddingAgainDuringTheRunOutKeepsTheSameTimer) {
  hestara::fakes::FakePeriodicTimer timer;
  CMsTimer ms(timer);
  ms.Initialise(10);
  ms.Remove(ms.Add([] {}));
  timer.Advance(5);
  int calls = 0;
  ms.Add([&] { ++calls; });
  timer.Advance(100);
  EXPECT_EQ(calls, 100);
  EXPECT_EQ(timer.Starts(), 1);
}

TEST(MsTimer, RefusedStartAddsNothingAndAnotherAddTriesAgain) {
  hestara::fakes::FakePeriodicTimer timer;
  CMsTimer ms(timer);
  timer.RefuseStart(true);
  EXPECT_EQ(ms.Add([] {}), 0u);
  EXPECT_EQ(timer.FineResolutionDepth(), 0);
  timer.RefuseStart(false);
  EXPECT_NE(ms.Add([] {}), 0u);
  ms.Stop();
  EXPECT_FALSE(ms.Running());
  EXPECT_EQ(timer.FineResolutionDepth(), 0);
}

}  // namespace
}  // namespace gantrel
