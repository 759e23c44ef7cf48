#include "platform/win32/win32_periodic_timer.h"

#include <chrono>
#include <memory>

#include "platform/win32/win32_api.h"

#include <mmsystem.h>

namespace hestara::platform::win32 {
namespace {

class EventTimer final : public PeriodicTimers::Timer {
 public:
  explicit EventTimer(IPeriodicTimer::TickFunction fn)
      : Timer(std::move(fn)), wake(CreateEventA(nullptr, FALSE, FALSE, nullptr)),
        stop(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}

  bool Valid() const { return wake.Valid() && stop.Valid(); }

  void Wake() override { SetEvent(wake.Get()); }

  void Run() override {
    using Clock = std::chrono::steady_clock;
    Clock::time_point accounted = Clock::now();
    std::uint32_t delayMs = 1;
    const HANDLE waits[2] = {stop.Get(), wake.Get()};
    while (!Stopped()) {
      const DWORD woke = WaitForMultipleObjects(2, waits, FALSE, delayMs);
      if (woke == WAIT_OBJECT_0 || Stopped()) break;
      const auto now = Clock::now();
      const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - accounted).count();
      if (elapsed < 1) {
        // Woken (or the wait ended early) before a whole millisecond passed.
        delayMs = 1;
        continue;
      }
      accounted += std::chrono::milliseconds(elapsed);
      const std::uint32_t asked = Call(static_cast<std::uint32_t>(elapsed));
      delayMs = asked == 0 ? 1 : asked;
    }
  }

 private:
  void EndWait() override { SetEvent(stop.Get()); }

  OwnedHandle wake;  // auto-reset: the next call within about 1 ms
  OwnedHandle stop;  // manual-reset: the thread ends
};

}  // namespace

Win32PeriodicTimer::Win32PeriodicTimer()
    : PeriodicTimers(
          [](TickFunction fn) -> std::unique_ptr<PeriodicTimers::Timer> {
            auto timer = std::make_unique<EventTimer>(std::move(fn));
            if (!timer->Valid()) return nullptr;
            return timer;
          },
          {[] { return timeBeginPeriod(1) == TIMERR_NOERROR; }, [] { timeEndPeriod(1); }}) {}

}  // namespace hestara::platform::win32
