#include "gantrel/link/ms_timer.h"

#include "platform/tick.h"

namespace gantrel {

CMsTimer::CMsTimer(hestara::platform::IPeriodicTimer& timer) : timer_(timer) {}

CMsTimer::~CMsTimer() { Stop(); }

void CMsTimer::Initialise(int iReload) {
  std::lock_guard<std::mutex> guard(lock_);
  iReload_ = iReload;
  iStopCount_ = iReload;
}

std::uint32_t CMsTimer::Add(Callback callback) {
  std::lock_guard<std::mutex> guard(lock_);
  if (idTimer_ == 0 && timer_.BeginFineResolution()) {
    idTimer_ = timer_.Start(1, [this] { OnTick(); });
    if (idTimer_ == 0) {
      timer_.EndFineResolution();
    } else {
      iStopCount_ = iReload_;
    }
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

void CMsTimer::OnTick() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (idTimer_ == 0) return;
    if (bEmpty_) {
      if (iStopCount_ <= 0) {
        const auto id = idTimer_;
        idTimer_ = 0;
        timer_.Stop(id);  // from inside the tick: only marks it stopped
        timer_.EndFineResolution();
        return;
      }
      --iStopCount_;
    }
  }
  // Each entry is found again by position after the previous call, so an entry
  // may remove itself (or another) while it runs.
  std::uint32_t last = 0;
  for (;;) {
    Callback callback;
    {
      std::lock_guard<std::mutex> guard(lock_);
      auto it = entries_.begin();
      while (it != entries_.end() && it->position <= last) ++it;
      if (it == entries_.end()) break;
      last = it->position;
      callback = it->callback;
    }
    callback();
  }
}

}  // namespace gantrel
