#include "platform/posix/periodic_timer.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <thread>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

namespace hestara::platform::posix {

namespace {
// Expirations missed while a callback ran are made up for, up to this many
// at once, so countdowns keep time after a short stall.
constexpr std::uint64_t kMaxCatchUp = 100;
}  // namespace

struct PosixPeriodicTimer::Timer {
  int timerFd = -1;
  int stopFd = -1;
  std::atomic<bool> stopped{false};
  std::function<void()> fn;
  std::thread thread;

  ~Timer() {
    if (timerFd >= 0) ::close(timerFd);
    if (stopFd >= 0) ::close(stopFd);
  }

  void Run() {
    pollfd fds[2] = {{stopFd, POLLIN, 0}, {timerFd, POLLIN, 0}};
    while (!stopped.load()) {
      fds[0].revents = fds[1].revents = 0;
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (fds[0].revents != 0) break;
      std::uint64_t expirations = 0;
      if (::read(timerFd, &expirations, sizeof expirations) != static_cast<ssize_t>(sizeof expirations)) continue;
      expirations = std::min(expirations, kMaxCatchUp);
      for (std::uint64_t i = 0; i < expirations && !stopped.load(); ++i) fn();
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

std::uint32_t PosixPeriodicTimer::Start(std::uint32_t periodMs, std::function<void()> fn) {
  if (periodMs == 0 || !fn) return 0;
  JoinFinished();
  auto timer = std::make_unique<Timer>();
  timer->fn = std::move(fn);
  timer->timerFd = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
  timer->stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (timer->timerFd < 0 || timer->stopFd < 0) return 0;
  itimerspec spec {};
  spec.it_interval.tv_sec = periodMs / 1000;
  spec.it_interval.tv_nsec = static_cast<long>(periodMs % 1000) * 1000000L;
  spec.it_value = spec.it_interval;
  if (::timerfd_settime(timer->timerFd, 0, &spec, nullptr) != 0) return 0;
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
  const std::uint64_t one = 1;
  (void)!::write(timer->stopFd, &one, sizeof one);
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
