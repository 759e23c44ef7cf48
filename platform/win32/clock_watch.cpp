// The system watch on Windows. A change of the system clock reaches every
// top-level window as WM_TIMECHANGE from the system itself, so the watch
// has only the requests to end: the console's Ctrl+C, Ctrl+Break and its
// closing, and the end of the session or a shutdown of a console program.
#include "platform/clock_watch.h"

#include <csignal>
#include <mutex>

#include "platform/win32/win32_api.h"

namespace hestara::platform {
namespace {

// How long the console's closing, the log-off and the shutdown are held up
// while the loop closes the program in order: the system ends a console
// program about 5 s after the event in any case.
constexpr DWORD kOrderlyEndMs = 4500;

std::mutex gWatchMutex;
std::function<void()>* gOnTerminate = nullptr;
// Set when the watch goes, which the program does once its loop has ended.
HANDLE gWatchEnded = nullptr;

BOOL WINAPI OnConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT: {
      HANDLE ended = nullptr;
      {
        std::lock_guard<std::mutex> lock(gWatchMutex);
        if (gOnTerminate && *gOnTerminate) (*gOnTerminate)();
        ended = gWatchEnded;
      }
      // Returning from these ends the process: first let the loop close in order.
      if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && ended) WaitForSingleObject(ended, kOrderlyEndMs);
      return TRUE;
    }
    default: return FALSE;
  }
}

class ConsoleWatch final : public ISystemWatch {
 public:
  explicit ConsoleWatch(SystemWatchCallbacks callbacks) : callbacks_(std::move(callbacks)) {
    std::lock_guard<std::mutex> lock(gWatchMutex);
    gOnTerminate = &callbacks_.onTerminate;
    if (!gWatchEnded) gWatchEnded = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (gWatchEnded) ResetEvent(gWatchEnded);
  }
  ~ConsoleWatch() override {
    std::lock_guard<std::mutex> lock(gWatchMutex);
    if (gOnTerminate == &callbacks_.onTerminate) gOnTerminate = nullptr;
    if (gWatchEnded) SetEvent(gWatchEnded);
  }

 private:
  SystemWatchCallbacks callbacks_;
};

bool gHandlerInstalled = false;

}  // namespace

void SetUpProgramSignals() { BlockTerminationSignals(); }

void BlockTerminationSignals() {
  // Windows has no signal masks: the console's events go to the handler,
  // which hands them to the watch.
  std::lock_guard<std::mutex> lock(gWatchMutex);
  if (!gHandlerInstalled) gHandlerInstalled = SetConsoleCtrlHandler(OnConsoleEvent, TRUE) != 0;
}

std::vector<int> TerminationSignalNumbers() { return {SIGINT, SIGTERM, SIGBREAK}; }

std::unique_ptr<ISystemWatch> StartSystemWatch(SystemWatchCallbacks callbacks) {
  BlockTerminationSignals();
  return std::make_unique<ConsoleWatch>(std::move(callbacks));
}

}  // namespace hestara::platform
