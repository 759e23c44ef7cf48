#pragma once
// Watches for the two events of the system a daemon must react to: a change
// of the system clock (someone set the time) and a request to end (SIGTERM,
// SIGINT, SIGHUP when the terminal closes, and every other signal whose
// default would end the process without a word). Each is reported by a
// callback on the watch's own thread; the callbacks only hand the event to
// the main loop, which closes the program the orderly way (its files saved).
#include <functional>
#include <memory>
#include <vector>

namespace hestara::platform {

class ISystemWatch {
 public:
  virtual ~ISystemWatch() = default;  // stops the watch and waits for its thread
};

struct SystemWatchCallbacks {
  std::function<void()> onClockChange;  // the system clock was set
  std::function<void()> onTerminate;    // a signal that asks the program to end arrived
};

// The signal set-up of a bridge program; call it first in main, before any
// other thread exists:
// - SIGPIPE is ignored: a write to a pipe or socket whose reader has gone
//   (a standard error whose log reader ended) fails with EPIPE instead of
//   ending the program, and the program carries on;
// - the signals that ask the program to end (see TerminationSignalNumbers)
//   are blocked for the calling thread and every thread it starts afterwards,
//   so that only the watch receives them and the program closes in order.
void SetUpProgramSignals();
// Only the second half of it (the signals that end the program, blocked).
void BlockTerminationSignals();
// The signals the watch takes as a request to end: SIGTERM, SIGINT, SIGHUP,
// SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGIO, SIGPWR,
// SIGXCPU, SIGXFSZ and the real-time signals; that is, every signal that can
// be caught and that would end the process by default, except SIGPIPE and
// the signals of a fault in the program itself (SIGSEGV, SIGBUS, SIGFPE,
// SIGILL, SIGTRAP, SIGSYS, SIGABRT).
std::vector<int> TerminationSignalNumbers();

// Starts the watch. nullptr when it could not be set up (the reason on
// standard error); the program then runs without it.
std::unique_ptr<ISystemWatch> StartSystemWatch(SystemWatchCallbacks callbacks);

}  // namespace hestara::platform
