#pragma once
// CMsTimer: the 1 ms timer service on the platform's periodic timer. Entries
// are called once per millisecond on the timer's thread, without the service's
// lock held, so an entry may remove itself. The timer starts with the first
// entry and keeps running for a run-out of reload milliseconds after the last
// entry has left, then stops and gives the fine resolution back.
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>

namespace hestara::platform {
class IPeriodicTimer;
}

namespace gantrel {

class CMsTimer {
 public:
  using Callback = std::function<void()>;

  explicit CMsTimer(hestara::platform::IPeriodicTimer& timer);
  ~CMsTimer();
  CMsTimer(const CMsTimer&) = delete;
  CMsTimer& operator=(const CMsTimer&) = delete;

  void Initialise(int iReload);
  // Starts the timer when it is stopped. Returns the entry's position, 0 when
  // the timer could not be started (nothing is added then).
  std::uint32_t Add(Callback callback);
  void Remove(std::uint32_t position);
  // Kills the timer if it runs. Waits for a running tick; never call it while
  // holding a lock that an entry takes.
  void Stop();
  bool Running() const;

 private:
  struct Entry {
    std::uint32_t position;
    Callback callback;
  };
  void OnTick();

  hestara::platform::IPeriodicTimer& timer_;
  mutable std::mutex lock_;
  std::uint32_t idTimer_ = 0;
  bool bEmpty_ = true;
  int iStopCount_ = 0;
  int iReload_ = 2500;
  std::uint32_t nextPosition_ = 0;
  std::list<Entry> entries_;
};

}  // namespace gantrel
