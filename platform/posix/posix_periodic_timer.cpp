#include "platform/posix/posix_periodic_timer.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <thread>

#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

namespace hestara::platform::posix {

namespace {
constexpr std::int64_t kNsPerMs = 1000000;

std::int64_t MonotonicNs() {
  timespec ts {};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}
}  // namespace

// The thread keeps the time of the last whole millisecond it has accounted
// for (base): each call is given the whole milliseconds from base to now and
// base moves on by exactly that many, so the remainder below a millisecond is
// carried, and nothing is lost or counted twice however late a call comes.
// The next call is due at base plus the delay the function returned.
struct PosixPeriodicTimer::Timer {
  int eventFd = -1;  // a wake or the stop
  std::atomic<bool> stopped{false};
  // The delay the thread sleeps for, 0 while the function runs; a wake
  // writes the eventfd only when the thread may sleep longer than 1 ms.
  std::atomic<std::uint32_t> delayMs{1};
  std::atomic<bool> woken{false};
  TickFunction fn;
  std::thread thread;

  ~Timer() {
    if (eventFd >= 0) ::close(eventFd);
  }

  void Signal() {
    const std::uint64_t one = 1;
    (void)!::write(eventFd, &one, sizeof one);
  }

  void Wake() {
    // Paired with the thread's store of delayMs and exchange of woken: either
    // the thread sees the wake after its call, or this sees the long delay.
    woken.store(true);
    if (delayMs.load() > 1) Signal();
  }

  void Run() {
    std::int64_t base = MonotonicNs();
    std::int64_t deadline = base + kNsPerMs;
    while (!stopped.load()) {
      const std::int64_t now = MonotonicNs();
      if (now < deadline) {
        const std::int64_t wait = deadline - now;
        timespec ts {};
        ts.tv_sec = static_cast<time_t>(wait / 1000000000);
        ts.tv_nsec = static_cast<long>(wait % 1000000000);
        pollfd fd {eventFd, POLLIN, 0};
        const int ready = ::ppoll(&fd, 1, &ts, nullptr);
        if (ready < 0 && errno != EINTR) break;
        if (ready > 0) {
          std::uint64_t count = 0;
          (void)!::read(eventFd, &count, sizeof count);
          // A wake: the next whole millisecond (the stop ends the loop).
          deadline = std::min(deadline, base + kNsPerMs);
        }
        continue;
      }
      const std::int64_t elapsed = (now - base) / kNsPerMs;  // at least 1: deadline >= base + 1 ms
      base += elapsed * kNsPerMs;
      delayMs.store(0);
      woken.store(false);
      std::uint32_t delay = fn(static_cast<std::uint32_t>(std::min<std::int64_t>(elapsed, UINT32_MAX)));
      delay = std::max<std::uint32_t>(delay, 1);
      delayMs.store(delay);
      if (woken.exchange(false)) {
        delay = 1;
        delayMs.store(1);
      }
      deadline = base + static_cast<std::int64_t>(delay) * kNsPerMs;
    }
  }
};

PosixPeriodicTimer::PosixPeriodicTimer() = default;

PosixPeriodicTimer::~PosixPeriodicTimer() {
  std::vector<std::uint32_t> ids;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, timer] : timers_) ids.push_back(id);
  }
  for (auto id : ids) Stop(id);
  JoinFinished();
}

bool PosixPeriodicTimer::BeginFineResolution() {
  std::lock_guard lock(mutex_);
  ++fineCount_;
  return true;
}

void PosixPeriodicTimer::EndFineResolution() {
  std::lock_guard lock(mutex_);
  if (fineCount_ > 0) --fineCount_;
}

int PosixPeriodicTimer::FineResolutionCount() const {
  std::lock_guard lock(mutex_);
  return fineCount_;
}

int PosixPeriodicTimer::RunningTimers() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(timers_.size());
}

std::uint32_t PosixPeriodicTimer::Start(TickFunction fn) {
  if (!fn) return 0;
  JoinFinished();
  auto timer = std::make_unique<Timer>();
  timer->fn = std::move(fn);
  timer->eventFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (timer->eventFd < 0) return 0;
  std::lock_guard lock(mutex_);
  std::uint32_t id = nextId_++;
  if (id == 0) id = nextId_++;
  Timer* raw = timer.get();
  try {
    raw->thread = std::thread([raw] { raw->Run(); });
  } catch (const std::system_error&) {
    return 0;
  }
  timers_.emplace(id, std::move(timer));
  return id;
}

void PosixPeriodicTimer::Wake(std::uint32_t id) {
  // Under the lock, so a concurrent Stop cannot free the timer meanwhile; the
  // lock is never held while a callback runs or a thread is joined.
  std::lock_guard lock(mutex_);
  auto it = timers_.find(id);
  if (it != timers_.end()) it->second->Wake();
}

void PosixPeriodicTimer::Stop(std::uint32_t id) {
  std::unique_ptr<Timer> timer;
  {
    std::lock_guard lock(mutex_);
    auto it = timers_.find(id);
    if (it == timers_.end()) return;
    timer = std::move(it->second);
    timers_.erase(it);
    timer->stopped = true;
    if (timer->thread.get_id() == std::this_thread::get_id()) {
      // Called by the timer's own callback: its thread ends after the
      // callback returns; it cannot wait for itself.
      finished_.push_back(std::move(timer));
      return;
    }
  }
  timer->Signal();
  if (timer->thread.joinable()) timer->thread.join();
}

void PosixPeriodicTimer::JoinFinished() {
  std::vector<std::unique_ptr<Timer>> done;
  {
    std::lock_guard lock(mutex_);
    auto self = std::this_thread::get_id();
    for (auto it = finished_.begin(); it != finished_.end();) {
      if ((*it)->thread.get_id() == self) {
        ++it;
        continue;
      }
      done.push_back(std::move(*it));
      it = finished_.erase(it);
    }
  }
  for (auto& t : done) {
    if (t->thread.joinable()) t->thread.join();
  }
}

}  // namespace hestara::platform::posix
