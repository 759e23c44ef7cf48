#include "platform/posix/posix_periodic_timer.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <memory>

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

// The thread keeps the time of the last whole millisecond it has accounted
// for (base): each call is given the whole milliseconds from base to now and
// base moves on by exactly that many, so the remainder below a millisecond is
// carried, and nothing is lost or counted twice however late a call comes.
// The next call is due at base plus the delay the function returned.
class EventFdTimer final : public PeriodicTimers::Timer {
 public:
  EventFdTimer(IPeriodicTimer::TickFunction fn, int fd) : Timer(std::move(fn)), eventFd(fd) {}
  ~EventFdTimer() override { ::close(eventFd); }

  void Wake() override {
    // Paired with the thread's store of delayMs and exchange of woken: either
    // the thread sees the wake after its call, or this sees the long delay.
    woken.store(true);
    if (delayMs.load() > 1) Signal();
  }

  void Run() override {
    std::int64_t base = MonotonicNs();
    std::int64_t deadline = base + kNsPerMs;
    while (!Stopped()) {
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
      std::uint32_t delay = Call(static_cast<std::uint32_t>(std::min<std::int64_t>(elapsed, UINT32_MAX)));
      delay = std::max<std::uint32_t>(delay, 1);
      delayMs.store(delay);
      if (woken.exchange(false)) {
        delay = 1;
        delayMs.store(1);
      }
      deadline = base + static_cast<std::int64_t>(delay) * kNsPerMs;
    }
  }

 private:
  void EndWait() override { Signal(); }
  void Signal() {
    const std::uint64_t one = 1;
    (void)!::write(eventFd, &one, sizeof one);
  }

  const int eventFd;  // a wake or the stop
  // The delay the thread sleeps for, 0 while the function runs; a wake
  // writes the eventfd only when the thread may sleep longer than 1 ms.
  std::atomic<std::uint32_t> delayMs{1};
  std::atomic<bool> woken{false};
};

}  // namespace

PosixPeriodicTimer::PosixPeriodicTimer()
    : PeriodicTimers(
          [](TickFunction fn) -> std::unique_ptr<PeriodicTimers::Timer> {
            const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
            if (fd < 0) return nullptr;
            return std::make_unique<EventFdTimer>(std::move(fn), fd);
          },
          {[] { return true; }, [] {}}) {}

}  // namespace hestara::platform::posix
