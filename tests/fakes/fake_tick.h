#pragma once
// A fine timer that only runs when the test advances it: Advance(n) lets n
// milliseconds pass one by one and calls a timer's function when the delay it
// last asked for (or a wake) is due, on the test's thread, with the
// milliseconds since its previous call. Stop from inside a call only marks the
// timer stopped; from another thread it waits until a running call has
// returned, as the platform's timer does.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "platform/tick.h"

namespace hestara::fakes {

class FakePeriodicTimer : public platform::IPeriodicTimer {
 public:
  bool BeginFineResolution() override;
  void EndFineResolution() override;
  std::uint32_t Start(TickFunction fn) override;
  void Wake(std::uint32_t id) override;
  void Stop(std::uint32_t id) override;

  // Advances the clock by ms milliseconds.
  void Advance(int ms);
  int RunningTimers() const;
  // Fine-resolution requests granted and not yet given back.
  int FineResolutionDepth() const;
  int Starts() const;
  void RefuseStart(bool refuse);
  // Calls of every timer's function so far.
  int Calls() const;
  // Milliseconds until the first running timer is called next (-1: none runs).
  int MsToNextCall() const;

 private:
  struct Timer {
    TickFunction fn;
    std::uint32_t sinceLast = 0;  // ms since the previous call (or the start)
    std::uint32_t due = 1;        // ms after the previous call when the next is due
    bool running = true;
    bool woken = false;  // a wake during the call: the next is due in 1 ms
  };
  mutable std::mutex lock_;
  std::condition_variable idle_;
  std::map<std::uint32_t, Timer> timers_;
  std::uint32_t nextId_ = 0;
  std::uint32_t calling_ = 0;
  std::thread::id callingThread_;
  int iDepth_ = 0;
  int iStarts_ = 0;
  int iCalls_ = 0;
  bool bRefuse_ = false;
};

}  // namespace hestara::fakes
