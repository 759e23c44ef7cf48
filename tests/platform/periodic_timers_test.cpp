// The timers' bookkeeping that every system's fine timer shares, on a
// scripted timer: it calls its function once per wake and ends on the stop,
// so every step is decided by the test, not by the clock.
#include "platform/periodic_timers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "tests/fakes/wait.h"

namespace hestara::platform {
namespace {

// What the test sees of one scripted timer.
struct Script {
  std::atomic<int> calls{0};
  std::atomic<bool> ended{false};  // its Run has returned
};

class ScriptedTimer final : public PeriodicTimers::Timer {
 public:
  ScriptedTimer(IPeriodicTimer::TickFunction fn, Script& script) : Timer(std::move(fn)), script_(script) {}

  void Run() override {
    std::unique_lock lock(mutex_);
    while (true) {
      cv_.wait(lock, [&] { return wakes_ > 0 || Stopped(); });
      if (Stopped()) break;
      --wakes_;
      lock.unlock();
      ++script_.calls;
      Call(1);
      lock.lock();
    }
    script_.ended = true;
  }

  void Wake() override {
    std::lock_guard lock(mutex_);
    ++wakes_;
    cv_.notify_all();
  }

 private:
  void EndWait() override {
    std::lock_guard lock(mutex_);
    cv_.notify_all();
  }

  Script& script_;
  std::mutex mutex_;
  std::condition_variable cv_;
  int wakes_ = 0;
};

// The timers of a scripted system: the nth timer made runs scripts[n];
// refuse makes the system fail to make one.
struct ScriptedSystem {
  std::vector<std::unique_ptr<Script>> scripts;
  bool refuse = false;
  int made = 0;
  // The fine resolution: granted or not, and how often raised and lowered.
  bool grantFine = true;
  int raised = 0;
  int lowered = 0;

  PeriodicTimers::FineResolution Fine() {
    return {[this] {
              if (grantFine) ++raised;
              return grantFine;
            },
            [this] { ++lowered; }};
  }

  PeriodicTimers::MakeTimer Maker() {
    return [this](IPeriodicTimer::TickFunction fn) -> std::unique_ptr<PeriodicTimers::Timer> {
      if (refuse) return nullptr;
      ++made;
      scripts.push_back(std::make_unique<Script>());
      return std::make_unique<ScriptedTimer>(std::move(fn), *scripts.back());
    };
  }
};

std::uint32_t Nothing(std::uint32_t) { return 1; }

TEST(PeriodicTimers, AStartThatCannotRunIsRefusedWithoutATimer) {
  struct Case {
    const char* what;
    IPeriodicTimer::TickFunction fn;
    bool systemRefuses;
    int made;
  };
  const Case cases[] = {
      {"an empty function", {}, false, 0},
      {"a timer the system cannot make", Nothing, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedSystem system;
    system.refuse = c.systemRefuses;
    PeriodicTimers timers(system.Maker(), system.Fine());
    EXPECT_EQ(timers.Start(c.fn), 0u);
    EXPECT_EQ(timers.RunningTimers(), 0);
    EXPECT_EQ(system.made, c.made);
  }
}

TEST(PeriodicTimers, EachIdReachesItsOwnTimerAndStopReturnsOnlyOnceItsThreadHasEnded) {
  ScriptedSystem system;
  PeriodicTimers timers(system.Maker(), system.Fine());
  const std::uint32_t a = timers.Start(Nothing);
  const std::uint32_t b = timers.Start(Nothing);
  ASSERT_NE(a, 0u);
  ASSERT_NE(b, 0u);
  EXPECT_NE(a, b);
  EXPECT_EQ(timers.RunningTimers(), 2);

  timers.Wake(a);
  timers.Wake(a);
  timers.Wake(a + b + 7);  // unknown: ignored
  ASSERT_TRUE(fakes::WaitFor([&] { return system.scripts[0]->calls == 2; }));
  EXPECT_EQ(system.scripts[1]->calls, 0);

  timers.Stop(a);
  EXPECT_TRUE(system.scripts[0]->ended) << "Stop from another thread waits for the timer's thread";
  EXPECT_FALSE(system.scripts[1]->ended);
  EXPECT_EQ(timers.RunningTimers(), 1);
  timers.Stop(a);  // again: nothing left to stop
  timers.Wake(a);
  EXPECT_EQ(system.scripts[0]->calls, 2);

  timers.Stop(b);
  EXPECT_TRUE(system.scripts[1]->ended);
  EXPECT_EQ(timers.RunningTimers(), 0);
}

TEST(PeriodicTimers, AStopFromInsideTheTimersOwnFunctionEndsItsThreadWithoutWaitingForItself) {
  ScriptedSystem system;
  PeriodicTimers timers(system.Maker(), system.Fine());
  std::atomic<std::uint32_t> id{0};
  std::atomic<int> calls{0};
  id = timers.Start([&](std::uint32_t) -> std::uint32_t {
    ++calls;
    timers.Stop(id);
    return 1;
  });
  ASSERT_NE(id.load(), 0u);
  timers.Wake(id);
  ASSERT_TRUE(fakes::WaitFor([&] { return system.scripts[0]->ended.load(); }));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(timers.RunningTimers(), 0);
  // The ended thread is joined by the next start (or the destructor).
  const std::uint32_t next = timers.Start(Nothing);
  EXPECT_NE(next, 0u);
  EXPECT_NE(next, id.load());
}

TEST(PeriodicTimers, TheFineResolutionIsCountedInPairsAndLoweredOnlyForWhatWasRaised) {
  ScriptedSystem system;
  {
    PeriodicTimers timers(system.Maker(), system.Fine());
    system.grantFine = false;
    EXPECT_FALSE(timers.BeginFineResolution()) << "refused by the system";
    EXPECT_EQ(timers.FineResolutionCount(), 0);
    timers.EndFineResolution();
    EXPECT_EQ(system.lowered, 0) << "nothing was raised";

    system.grantFine = true;
    EXPECT_TRUE(timers.BeginFineResolution());
    EXPECT_TRUE(timers.BeginFineResolution());
    EXPECT_TRUE(timers.BeginFineResolution());
    EXPECT_EQ(timers.FineResolutionCount(), 3);
    timers.EndFineResolution();
    EXPECT_EQ(timers.FineResolutionCount(), 2);
    EXPECT_EQ(system.lowered, 1);
  }
  // The owner went with two requests still open: both are ended.
  EXPECT_EQ(system.raised, 3);
  EXPECT_EQ(system.lowered, 3);

  PeriodicTimers timers(system.Maker(), system.Fine());
  timers.EndFineResolution();  // unpaired: never below 0
  EXPECT_EQ(timers.FineResolutionCount(), 0);
  EXPECT_EQ(system.lowered, 3);
}

}  // namespace
}  // namespace hestara::platform
