#include "platform/win32/win32_periodic_timer.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/win32/win32_api.h"

#include <mmsystem.h>

namespace hestara::platform::win32 {

struct Win32PeriodicTimer::Timer {
  explicit Timer(TickFunction f)
      : fn(std::move(f)), wake(CreateEventA(nullptr, FALSE, FALSE, nullptr)), stop(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}
  TickFunction fn;
  OwnedHandle wake;  // auto-reset: the next call within about 1 ms
  OwnedHandle stop;  // manual-reset: the thread ends
  std::atomic<bool> stopped{false};
  std::thread thread;

  void Loop() {
    using Clock = std::chrono::steady_clock;
    Clock::time_point accounted = Clock::now();
    std::uint32_t delayMs = 1;
    const HANDLE waits[2] = {stop.Get(), wake.Get()};
    while (!stopped.load()) {
      const DWORD woke = WaitForMultipleObjects(2, waits, FALSE, delayMs);
      if (woke == WAIT_OBJECT_0 || stopped.load()) break;
      const auto now = Clock::now();
      const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - accounted).count();
      if (elapsed < 1) {
        // Woken (or the wait ended early) before a whole millisecond passed.
        delayMs = 1;
        continue;
      }
      accounted += std::chrono::milliseconds(elapsed);
      const std::uint32_t asked = fn(static_cast<std::uint32_t>(elapsed));
      delayMs = asked == 0 ? 1 : asked;
    }
  }
};

Win32PeriodicTimer::Win32PeriodicTimer() = default;

Win32PeriodicTimer::~Win32PeriodicTimer() {
  std::map<std::uint32_t, std::shared_ptr<Timer>> timers;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    timers.swap(timers_);
  }
  for (auto& [id, timer] : timers) {
    timer->stopped = true;
    SetEvent(timer->stop.Get());
    if (timer->thread.joinable()) timer->thread.join();
  }
  JoinFinished();
  std::lock_guard<std::mutex> lock(mutex_);
  while (fineCount_ > 0) {
    timeEndPeriod(1);
    --fineCount_;
  }
}

bool Win32PeriodicTimer::BeginFineResolution() {
  if (timeBeginPeriod(1) != TIMERR_NOERROR) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  ++fineCount_;
  return true;
}

void Win32PeriodicTimer::EndFineResolution() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (fineCount_ == 0) return;
  --fineCount_;
  timeEndPeriod(1);
}

int Win32PeriodicTimer::FineResolutionCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return fineCount_;
}

std::uint32_t Win32PeriodicTimer::Start(TickFunction fn) {
  JoinFinished();
  auto timer = std::make_shared<Timer>(std::move(fn));
  if (!timer->wake.Valid() || !timer->stop.Valid()) return 0;
  std::lock_guard<std::mutex> lock(mutex_);
  const std::uint32_t id = nextId_++;
  if (nextId_ == 0) nextId_ = 1;
  timer->thread = std::thread([raw = timer.get()] { raw->Loop(); });
  timers_[id] = timer;
  return id;
}

void Win32PeriodicTimer::Wake(std::uint32_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = timers_.find(id);
  if (it != timers_.end()) SetEvent(it->second->wake.Get());
}

void Win32PeriodicTimer::Stop(std::uint32_t id) {
  std::shared_ptr<Timer> timer;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = timers_.find(id);
    if (it == timers_.end()) return;
    timer = it->second;
    timers_.erase(it);
    timer->stopped = true;
    SetEvent(timer->stop.Get());
    if (std::this_thread::get_id() == timer->thread.get_id()) {
      // From inside its own function: the thread ends by itself, joined later.
      finished_.push_back(timer);
      return;
    }
  }
  if (timer->thread.joinable()) timer->thread.join();
}

void Win32PeriodicTimer::JoinFinished() {
  std::vector<std::shared_ptr<Timer>> finished;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = finished_.begin(); it != finished_.end();) {
      if (std::this_thread::get_id() != (*it)->thread.get_id()) {
        finished.push_back(*it);
        it = finished_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& timer : finished) {
    if (timer->thread.joinable()) timer->thread.join();
  }
}

}  // namespace hestara::platform::win32
