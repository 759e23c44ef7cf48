/*
 * Runs each timer on a thread of its own, kept with it in a table under a numeric id. Start adds
 * the entry; Stop takes it out, signals it and joins its thread outside the lock, unless the
 * caller is that thread, in which case the entry is parked in finished_. A later Start or StopAll
 * joins what was parked.
 */
#include "platform/periodic_timers.h"

#include <system_error>

namespace hestara::platform {

PeriodicTimers::PeriodicTimers(MakeTimer make, FineResolution fine) : make_(std::move(make)), fine_(std::move(fine)) {}

PeriodicTimers::~PeriodicTimers() {
  StopAll();
  int left = 0;
  {
    std::lock_guard lock(mutex_);
    left = fineCount_;
    fineCount_ = 0;
  }
  for (; left > 0; --left) fine_.lower();
}

std::uint32_t PeriodicTimers::Start(TickFunction fn) {
  if (!fn) return 0;
  JoinFinished();
  std::unique_ptr<Timer> timer = make_(std::move(fn));
  if (!timer) return 0;
  Timer* raw = timer.get();
  // Held until the entry is in the table, so a Wake or Stop from the new thread waits until its id
  // can be found.
  std::lock_guard lock(mutex_);
  std::uint32_t id = nextId_++;
  // 0 means failure to callers, so the id after 4294967295 is 1.
  if (id == 0) id = nextId_++;
  Entry entry{std::move(timer), {}};
  try {
    entry.thread = std::thread([raw] { raw->Run(); });
  } catch (const std::system_error&) {
    return 0;
  }
  timers_.emplace(id, std::move(entry));
  return id;
}

void PeriodicTimers::Wake(std::uint32_t id) {
  // Under the lock, so a concurrent Stop cannot free the timer meanwhile.
  std::lock_guard lock(mutex_);
  const auto it = timers_.find(id);
  if (it != timers_.end()) it->second.timer->Wake();
}

void PeriodicTimers::Stop(std::uint32_t id) {
  Entry entry;
  {
    std::lock_guard lock(mutex_);
    const auto it = timers_.find(id);
    if (it == timers_.end()) return;
    // Taking the entry out under the lock leaves one owner to join the thread; a second Stop of
    // the id returns at once.
    entry = std::move(it->second);
    timers_.erase(it);
    entry.timer->Stop();
    if (entry.thread.get_id() == std::this_thread::get_id()) {
      // Called by the timer's own function: its thread ends after the
      // function returns; it cannot wait for itself.
      finished_.push_back(std::move(entry));
      return;
    }
  }
  if (entry.thread.joinable()) entry.thread.join();
}

void PeriodicTimers::StopAll() {
  std::vector<std::uint32_t> ids;
  {
    std::lock_guard lock(mutex_);
    // The ids are copied first because Stop locks mutex_ itself and erases from the map being
    // walked.
    for (const auto& [id, entry] : timers_) ids.push_back(id);
  }
  for (const auto id : ids) Stop(id);
  JoinFinished();
}

int PeriodicTimers::RunningTimers() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(timers_.size());
}

void PeriodicTimers::JoinFinished() {
  std::vector<Entry> done;
  {
    std::lock_guard lock(mutex_);
    const auto self = std::this_thread::get_id();
    for (auto it = finished_.begin(); it != finished_.end();) {
      if (it->thread.get_id() == self) {
        ++it;
        continue;
      }
      done.push_back(std::move(*it));
      it = finished_.erase(it);
    }
  }
  for (auto& entry : done) {
    if (entry.thread.joinable()) entry.thread.join();
  }
}

bool PeriodicTimers::BeginFineResolution() {
  // Counted only once granted, so a refused request leaves nothing to lower.
  if (!fine_.raise()) return false;
  std::lock_guard lock(mutex_);
  ++fineCount_;
  return true;
}

void PeriodicTimers::EndFineResolution() {
  {
    std::lock_guard lock(mutex_);
    if (fineCount_ == 0) return;
    --fineCount_;
  }
  fine_.lower();
}

int PeriodicTimers::FineResolutionCount() const {
  std::lock_guard lock(mutex_);
  return fineCount_;
}

}  // namespace hestara::platform
