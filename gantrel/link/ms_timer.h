#pragma once
// CMsTimer: the 1 ms timer service on the platform's fine timer. Entries are
// called on the timer's thread, without the service's lock held, so an entry
// may remove itself. Each call tells an entry how many milliseconds passed
// since its previous call (1 on its first call: it was added within the last
// millisecond, as far as it is concerned) and the entry answers how many may
// pass before it needs calling again; the timer sleeps for the least of the
// answers, and Wake makes it call again within about 1 ms. So an entry that
// answers 1 is called every millisecond, as on a periodic timer, and one with
// nothing to count costs no wakeups.
//
// The timer starts with the first entry and keeps running for a run-out of
// reload milliseconds after the last entry has left, then stops and gives the
// fine resolution back.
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
  // elapsedMs: at least 1. Returns the milliseconds until the entry needs its
  // next call (0 is taken as 1).
  using Callback = std::function<std::uint32_t(std::uint32_t elapsedMs)>;

  explicit CMsTimer(hestara::platform::IPeriodicTimer& timer);
  ~CMsTimer();
  CMsTimer(const CMsTimer&) = delete;
  CMsTimer& operator=(const CMsTimer&) = delete;

  void Initialise(int iReload);
  // Starts the timer when it is stopped. Returns the entry's position, 0 when
  // the timer could not be started (nothing is added then). The new entry is
  // called within about 1 ms.
  std::uint32_t Add(Callback callback);
  void Remove(std::uint32_t position);
  // The next call of the entries comes within about 1 ms (an entry has
  // something to count again). Never waits; callable with any link lock held.
  void Wake();
  // Kills the timer if it runs. Waits for a running tick; never call it while
  // holding a lock that an entry takes.
  void Stop();
  bool Running() const;

 private:
  struct Entry {
    std::uint32_t position;
    Callback callback;
    bool bCalled = false;
  };
  std::uint32_t OnTick(std::uint32_t elapsedMs);

  hestara::platform::IPeriodicTimer& timer_;
  mutable std::mutex lock_;
  std::uint32_t idTimer_ = 0;
  bool bEmpty_ = true;
  int iStopCount_ = 0;
  bool bReloaded_ = true;  // the stop countdown was reloaded since the last tick
  int iReload_ = 2500;
  std::uint32_t nextPosition_ = 0;
  std::list<Entry> entries_;
};

}  // namespace gantrel
