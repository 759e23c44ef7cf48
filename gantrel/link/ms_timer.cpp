#include "gantrel/link/ms_timer.h"

#include <algorithm>
#include <limits>

#include "platform/tick.h"

namespace gantrel {

CMsTimer::CMsTimer(hestara::platform::IPeriodicTimer& timer) : timer_(timer) {}

CMsTimer::~CMsTimer() { Stop(); }

void CMsTimer::Initialise(int iReload) {
  std::lock_guard<std::mutex> guard(lock_);
  iReload_ = iReload;
  iStopCount_ = iReload;
  bReloaded_ = true;
}

std::uint32_t CMsTimer::Add(Callback callback) {
  std::lock_guard<std::mutex> guard(lock_);
  if (idTimer_ == 0) {
    if (timer_.BeginFineResolution()) {
      idTimer_ = timer_.Start([this](std::uint32_t elapsedMs) { return OnTick(elapsedMs); });
      if (idTimer_ == 0) {
        timer_.EndFineResolution();
      } else {
        iStopCount_ = iReload_;
        bReloaded_ = true;
      }
    }
  } else {
    timer_.Wake(idTimer_);  // it may sleep out the run-out: the new entry is due now
  }
  if (idTimer_ == 0) return 0;
  bEmpty_ = false;
  const std::uint32_t position = ++nextPosition_;
  entries_.push_back({position, std::move(callback)});
  return position;
}

void CMsTimer::Remove(std::uint32_t position) {
  std::lock_guard<std::mutex> guard(lock_);
  entries_.remove_if([position](const Entry& e) { return e.position == position; });
  bEmpty_ = entries_.empty();
  iStopCount_ = iReload_;
  bReloaded_ = true;
  // The timer may sleep for what the last entry asked: the run-out starts now.
  if (bEmpty_ && idTimer_ != 0) timer_.Wake(idTimer_);
}

void CMsTimer::Wake() {
  std::lock_guard<std::mutex> guard(lock_);
  if (idTimer_ != 0) timer_.Wake(idTimer_);
}

void CMsTimer::Stop() {
  std::uint32_t id = 0;
  {
    std::lock_guard<std::mutex> guard(lock_);
    id = idTimer_;
    idTimer_ = 0;
  }
  if (id != 0) {
    timer_.Stop(id);  // waits for a running tick, which finds the timer gone
    timer_.EndFineResolution();
  }
}

bool CMsTimer::Running() const {
  std::lock_guard<std::mutex> guard(lock_);
  return idTimer_ != 0;
}

std::uint32_t CMsTimer::OnTick(std::uint32_t elapsedMs) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (idTimer_ == 0) return 1;
    if (bEmpty_) {
      // A reloaded countdown has seen one millisecond since, whatever the
      // timer slept before. It stops on the millisecond after reaching 0.
      const std::int64_t charge = bReloaded_ ? 1 : elapsedMs;
      bReloaded_ = false;
      if (iStopCount_ < charge) {
        const auto id = idTimer_;
        idTimer_ = 0;
        timer_.Stop(id);  // from inside the tick: only marks it stopped
        timer_.EndFineResolution();
        return 1;
      }
      iStopCount_ -= static_cast<int>(charge);
    }
  }
  // Each entry is found again by position after the previous call, so an entry
  // may remove itself (or another) while it runs.
  std::uint32_t next = std::numeric_limits<std::uint32_t>::max();
  std::uint32_t last = 0;
  for (;;) {
    Callback callback;
    bool bFirst = false;
    {
      std::lock_guard<std::mutex> guard(lock_);
      auto it = entries_.begin();
      while (it != entries_.end() && it->position <= last) ++it;
      if (it == entries_.end()) break;
      last = it->position;
      callback = it->callback;
      bFirst = !it->bCalled;
      it->bCalled = true;
    }
    next = std::min(next, std::max<std::uint32_t>(callback(bFirst ? 1 : elapsedMs), 1));
  }
  std::lock_guard<std::mutex> guard(lock_);
  if (bEmpty_) next = std::min(next, static_cast<std::uint32_t>(std::max(iStopCount_, 0)) + 1);
  return next;
}

}  // namespace gantrel
