// The system watch on Linux: a timerfd armed far in the future with
// TFD_TIMER_CANCEL_ON_SET (its read fails with ECANCELED when the realtime
// clock is set), a signalfd for the signals that ask the program to end, and an eventfd that stops
// the thread.
#include "platform/clock_watch.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <thread>

namespace hestara::platform {

// Turns settings of the realtime clock and signals that ask for an end into callbacks on one watch
// thread. The list here feeds both the blocked mask and the signalfd, so a number added to it is
// blocked and watched alike. Blocking has to come before other threads start: a thread inherits
// its creator's mask, and one left unblocked would take the signal's normal action instead.
// StartSystemWatch then opens the descriptors and gives them to CSystemWatch, whose destructor
// ends the thread.
std::vector<int> TerminationSignalNumbers() {
  std::vector<int> signals = {SIGTERM, SIGINT,    SIGHUP,  SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM,
                              SIGVTALRM, SIGPROF, SIGIO, SIGPWR,  SIGXCPU, SIGXFSZ};
  for (int rt = SIGRTMIN; rt <= SIGRTMAX; ++rt) signals.push_back(rt);
  return signals;
}

namespace {

sigset_t TerminationSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : TerminationSignalNumbers()) sigaddset(&set, signal);
  return set;
}

// Cancelling on a clock set works only for an absolute timer on the realtime clock, hence the
// expiry computed from now.
bool ArmClockTimer(int fd) {
  itimerspec spec{};
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  spec.it_value.tv_sec = now.tv_sec + 10L * 365 * 24 * 3600;  // never expires in practice
  return timerfd_settime(fd, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &spec, nullptr) == 0;
}

class CSystemWatch : public ISystemWatch {
 public:
  CSystemWatch(SystemWatchCallbacks callbacks, int timerFd, int signalFd, int stopFd)
      : callbacks_(std::move(callbacks)), timerFd_(timerFd), signalFd_(signalFd), stopFd_(stopFd) {
    thread_ = std::thread([this] { Run(); });
  }

  ~CSystemWatch() override {
    const std::uint64_t one = 1;
    if (write(stopFd_, &one, sizeof one) < 0) {
      // The eventfd cannot fail to take one increment; nothing else to do.
    }
    // Joined before the closes, so the thread never polls a closed or reused descriptor. A
    // callback must therefore not destroy the watch: it would join its own thread.
    thread_.join();
    close(timerFd_);
    close(signalFd_);
    close(stopFd_);
  }

 private:
  void Run() {
    for (;;) {
      pollfd fds[3] = {{stopFd_, POLLIN, 0}, {timerFd_, POLLIN, 0}, {signalFd_, POLLIN, 0}};
      if (poll(fds, 3, -1) < 0) {
        if (errno == EINTR) continue;
        std::fprintf(stderr, "system watch: stopped: %s\n", std::strerror(errno));
        return;
      }
      // Looked at first, so nothing more is reported once the stop has been asked for.
      if (fds[0].revents != 0) return;
      if (fds[1].revents != 0) {
        std::uint64_t expirations = 0;
        const ssize_t got = read(timerFd_, &expirations, sizeof expirations);
        if (got < 0 && errno == ECANCELED) {
          if (callbacks_.onClockChange) callbacks_.onClockChange();
        }
        // Computed afresh because a clock set forward by more than ten years would leave the old
        // expiry in the past.
        ArmClockTimer(timerFd_);
      }
      if (fds[2].revents != 0) {
        signalfd_siginfo info{};
        // Takes one signal per pass; poll reports again while others are pending, so onTerminate
        // can run more than once.
        if (read(signalFd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
          if (callbacks_.onTerminate) callbacks_.onTerminate();
        }
      }
    }
  }

  SystemWatchCallbacks callbacks_;
  int timerFd_;
  int signalFd_;
  int stopFd_;
  std::thread thread_;
};

}  // namespace

void SetUpProgramSignals() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
  BlockTerminationSignals();
}

// Changes the mask of the calling thread only; threads it creates later inherit it.
void BlockTerminationSignals() {
  const sigset_t set = TerminationSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// Returns null after a message on stderr, with the descriptors opened so far closed again.
std::unique_ptr<ISystemWatch> StartSystemWatch(SystemWatchCallbacks callbacks) {
  const int timerFd = timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC);
  if (timerFd < 0 || !ArmClockTimer(timerFd)) {
    std::fprintf(stderr, "system watch: cannot watch the system clock: %s\n", std::strerror(errno));
    if (timerFd >= 0) close(timerFd);
    return nullptr;
  }
  const sigset_t set = TerminationSignals();
  const int signalFd = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
  if (signalFd < 0) {
    std::fprintf(stderr, "system watch: cannot receive termination signals: %s\n", std::strerror(errno));
    close(timerFd);
    return nullptr;
  }
  const int stopFd = eventfd(0, EFD_CLOEXEC);
  if (stopFd < 0) {
    std::fprintf(stderr, "system watch: cannot start the system watch: %s\n", std::strerror(errno));
    close(timerFd);
    close(signalFd);
    return nullptr;
  }
  return std::make_unique<CSystemWatch>(std::move(callbacks), timerFd, signalFd, stopFd);
}

}  // namespace hestara::platform
