#pragma once
// A periodic timer that only runs when the test advances it: Advance(n) calls
// every running timer's function n times per period, on the test's thread.
// Stop from inside a call only marks the timer stopped; from another thread it
// waits until a running call has returned, as the platform's timer does.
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
  std::uint32_t Start(std::uint32_t periodMs, std::function<void()> fn) override;
  void Stop(std::uint32_t id) override;

  // Advances the clock by ms milliseconds.
  void Advance(int ms);
  int RunningTimers() const;
  // Fine-resolution requests granted and not yet given back.
  int FineResolutionDepth() const;
  int Starts() const;
  void RefuseStart(bool refuse);

 private:
  struct Timer {
    std::uint32_t periodMs;
    std::function<void()> fn;
    std::uint32_t elapsed = 0;
    bool running = true;
  };
  mutable std::mutex lock_;
  std::condition_variable idle_;
  std::map<std::uint32_t, Timer> timers_;
  std::uint32_t nextId_ = 0;
  std::uint32_t calling_ = 0;
  std::thread::id callingThread_;
  int iDepth_ = 0;
  int iStarts_ = 0;
  bool bRefuse_ = false;
};

}  // namespace hestara::fakes
