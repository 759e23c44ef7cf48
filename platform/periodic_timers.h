#pragma once
// The bookkeeping of the fine timers (tick.h) that each system's timer keeps
// alike: the ids, one thread per timer, a stop from inside a timer's own
// function, joining the threads, refusing an empty function or a thread that
// cannot be started, and the paired count of fine-resolution requests. The
// system's timer supplies only how one timer waits, is woken and is stopped
// (a PeriodicTimers::Timer) and its own request for the fine resolution.
//
// Threads: every method from any thread, also from inside a timer's
// function. mutex_ is a leaf: it guards the table and the count, it is held
// while a timer is woken or told to stop (neither waits), and never while a
// timer's function runs, a thread is joined or the system's resolution is
// lowered.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/tick.h"

namespace hestara::platform {

class PeriodicTimers : public IPeriodicTimer {
 public:
  // One timer as its system runs it.
  class Timer {
   public:
    explicit Timer(IPeriodicTimer::TickFunction fn) : fn_(std::move(fn)) {}
    virtual ~Timer() = default;
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    // The timer's own thread: calls Call until Stopped(), waiting between
    // the calls for the delay each asked for.
    virtual void Run() = 0;
    // The next call within about 1 ms (tick.h's Wake). Never waits.
    virtual void Wake() = 0;

   protected:
    // Ends a wait of Run at once (Stopped() is already true). Never waits.
    virtual void EndWait() = 0;
    bool Stopped() const { return stopped_.load(); }
    std::uint32_t Call(std::uint32_t elapsedMs) { return fn_(elapsedMs); }

   private:
    friend class PeriodicTimers;
    void Stop() {
      stopped_.store(true);
      EndWait();
    }
    IPeriodicTimer::TickFunction fn_;
    std::atomic<bool> stopped_{false};
  };
  // The system's timer for fn; nullptr when the system cannot make one.
  using MakeTimer = std::function<std::unique_ptr<Timer>(IPeriodicTimer::TickFunction fn)>;

  // The system's own request for the fine resolution (false: refused) and
  // its end; lower is called once for each request raise granted, the last
  // ones by the destructor for those still open.
  struct FineResolution {
    std::function<bool()> raise;
    std::function<void()> lower;
  };

  PeriodicTimers(MakeTimer make, FineResolution fine);
  ~PeriodicTimers() override;  // stops every timer, ends the fine resolution still asked for
  PeriodicTimers(const PeriodicTimers&) = delete;
  PeriodicTimers& operator=(const PeriodicTimers&) = delete;

  // Counted in pairs, never below 0; an unpaired end lowers nothing.
  bool BeginFineResolution() override;
  void EndFineResolution() override;
  std::uint32_t Start(TickFunction fn) override;
  void Wake(std::uint32_t id) override;
  void Stop(std::uint32_t id) override;

  int FineResolutionCount() const;
  int RunningTimers() const;

 private:
  struct Entry {
    std::unique_ptr<Timer> timer;
    std::thread thread;
  };
  void StopAll();  // and joins every thread but the caller's own
  void JoinFinished();

  const MakeTimer make_;
  const FineResolution fine_;
  mutable std::mutex mutex_;
  std::uint32_t nextId_ = 1;
  std::map<std::uint32_t, Entry> timers_;
  // Timers stopped from their own function: their threads end by themselves
  // and are joined later from another thread.
  std::vector<Entry> finished_;
  int fineCount_ = 0;
};

}  // namespace hestara::platform
