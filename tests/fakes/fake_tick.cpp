/*
 * Simulates a millisecond clock for periodic timers. Start files a function under a new id, and
 * Advance steps the clock, picks the due timers under the lock and calls them without it, so a
 * function may itself use Start, Wake or Stop. calling_ and callingThread_ tell Wake and Stop
 * which call is in progress.
 */
#include "tests/fakes/fake_tick.h"

#include <vector>

namespace hestara::fakes {

bool FakePeriodicTimer::BeginFineResolution() {
  std::lock_guard<std::mutex> guard(lock_);
  ++iDepth_;
  return true;
}

void FakePeriodicTimer::EndFineResolution() {
  std::lock_guard<std::mutex> guard(lock_);
  --iDepth_;
}

std::uint32_t FakePeriodicTimer::Start(TickFunction fn) {
  std::lock_guard<std::mutex> guard(lock_);
  if (bRefuse_ || !fn) return 0;
  // Ids begin at 1, which leaves 0 free for a refused start and for "no call running" in calling_.
  const auto id = ++nextId_;
  timers_[id] = Timer{std::move(fn)};
  ++iStarts_;
  return id;
}

void FakePeriodicTimer::Wake(std::uint32_t id) {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = timers_.find(id);
  if (it == timers_.end() || !it->second.running) return;
  Timer& t = it->second;
  if (calling_ == id) {
    // Advance overwrites due when the function returns, so a wake during the call is kept in this
    // flag instead.
    t.woken = true;
  } else if (t.due > t.sinceLast + 1) {
    // With sinceLast 3 and due 10, due becomes 4: the next millisecond calls it.
    t.due = t.sinceLast + 1;
  }
}

void FakePeriodicTimer::Stop(std::uint32_t id) {
  std::unique_lock<std::mutex> guard(lock_);
  auto it = timers_.find(id);
  if (it == timers_.end()) return;
  it->second.running = false;
  // The calling thread must not wait here, since it would wait for itself; Advance then erases the
  // entry after the call.
  if (calling_ == id && callingThread_ != std::this_thread::get_id()) {
    idle_.wait(guard, [&] { return calling_ != id; });
  }
  if (calling_ != id) timers_.erase(id);
}

void FakePeriodicTimer::Advance(int ms) {
  for (int i = 0; i < ms; ++i) {
    std::vector<std::uint32_t> ids;
    {
      std::lock_guard<std::mutex> guard(lock_);
      for (auto& [id, t] : timers_) {
        if (t.running && ++t.sinceLast >= t.due) ids.push_back(id);
      }
    }
    for (auto id : ids) {
      TickFunction fn;
      std::uint32_t elapsed = 0;
      {
        std::lock_guard<std::mutex> guard(lock_);
        auto it = timers_.find(id);
        // An earlier call in this same millisecond may have stopped this timer.
        if (it == timers_.end() || !it->second.running) continue;
        fn = it->second.fn;
        elapsed = it->second.sinceLast;
        it->second.sinceLast = 0;
        it->second.woken = false;
        calling_ = id;
        callingThread_ = std::this_thread::get_id();
        ++iCalls_;
      }
      const std::uint32_t delay = fn(elapsed);
      {
        std::lock_guard<std::mutex> guard(lock_);
        calling_ = 0;
        auto it = timers_.find(id);
        if (it != timers_.end()) {
          if (!it->second.running) {
            timers_.erase(it);
          } else {
            // A requested delay of 0 counts as 1, so a timer runs at most once per millisecond.
            it->second.due = it->second.woken || delay == 0 ? 1 : delay;
          }
        }
      }
      idle_.notify_all();
    }
  }
}

int FakePeriodicTimer::RunningTimers() const {
  std::lock_guard<std::mutex> guard(lock_);
  int n = 0;
  for (const auto& [id, t] : timers_) n += t.running ? 1 : 0;
  return n;
}

int FakePeriodicTimer::FineResolutionDepth() const {
  std::lock_guard<std::mutex> guard(lock_);
  return iDepth_;
}

int FakePeriodicTimer::Starts() const {
  std::lock_guard<std::mutex> guard(lock_);
  return iStarts_;
}

void FakePeriodicTimer::RefuseStart(bool refuse) {
  std::lock_guard<std::mutex> guard(lock_);
  bRefuse_ = refuse;
}

}  // namespace hestara::fakes

namespace hestara::fakes {

int FakePeriodicTimer::Calls() const {
  std::lock_guard<std::mutex> guard(lock_);
  return iCalls_;
}

int FakePeriodicTimer::MsToNextCall() const {
  std::lock_guard<std::mutex> guard(lock_);
  // Goes by lowest id, not by the soonest call.
  for (const auto& [id, t] : timers_) {
    if (t.running) return static_cast<int>(t.due - t.sinceLast);
  }
  return -1;
}

}  // namespace hestara::fakes
