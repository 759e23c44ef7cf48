#pragma once
// Hands a command with a delay to the scheduler program, which owns the delay:
// to its window ("ZorvClass", "Hestara(TM) Scheduler") as copy-data code 200
// with the text "TAG COMMAND", or, when that window is absent, by starting the
// scheduler program from the working directory with the tag and the command
// as its two arguments (never through a shell). "Delayed data" is logged in
// every case. A text or command line that does not fit the scheduler's
// 260-character buffer is refused with a line in the communications log.
#include <cstddef>
#include <string>

#include "gantrel/language/collaborators.h"
#include "gantrel/logs/comms_log.h"
#include "gantrel/language/request_sink.h"
#include "gantrel/macros/working_directory.h"
#include "hestara/strings/string_table.h"
#include "platform/programs.h"
#include "platform/window_system.h"

namespace gantrel {

// The scheduler's buffers hold 260 characters, the terminating zero included.
inline constexpr std::size_t kSchedulerBuffer = 260;
inline constexpr std::string_view kSchedulerTooLong =
    "Delayed data refused: longer than the scheduler's 260-character buffer";
inline constexpr std::string_view kRunningSchedulerFailed = "Running scheduler failed";

class CRelativeDelay : public IDelayHandler {
 public:
  // path kEngine: the hand-off is posted to the main loop (copied), so the
  // input thread never waits for the scheduler. The object must outlive the
  // loop. mainWindow: the sender of the copy-data.
  CRelativeDelay(hestara::platform::IWindowSystem& windows, hestara::platform::IPrograms& programs,
                 ICommsLog& log, const hestara::GantrelStringTable& strings, WorkingDirectoryFn workingDirectory,
                 QueuePath path = QueuePath::kMainThread, hestara::platform::WindowHandle mainWindow = 0);

  int RelativeDelayFile(const char* pszCommand, const char* pszMacInitiator) override;

 private:
  void HandOff(const std::string& program, const std::string& tag, const std::string& command);

  hestara::platform::IWindowSystem& windows_;
  hestara::platform::IPrograms& programs_;
  ICommsLog& log_;
  const hestara::GantrelStringTable& strings_;
  WorkingDirectoryFn workingDirectory_;
  QueuePath path_;
  const hestara::platform::WindowHandle mainWindow_;
};

}  // namespace gantrel
