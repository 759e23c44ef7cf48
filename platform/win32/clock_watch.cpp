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

std::mutex gWatchMutex;
std::function<void()>* gOnTerminate = nullptr;

BOOL WINAPI OnConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT: {
      std::lock_guard<std::mutex> lock(gWatchMutex);
      if (gOnTerminate && *gOnTerminate) (*gOnTerminate)();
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
  }
  ~ConsoleWatch() override {
    std::lock_guard<std::mutex> lock(gWatchMutex);
    if (gOnTerminate == &callbacks_.onTerminate) gOnTerminate = nullptr;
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
