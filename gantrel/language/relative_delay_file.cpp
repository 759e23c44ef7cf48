#include "gantrel/language/relative_delay_file.h"

#include <cstdint>
#include <span>
#include <vector>

#include "gantrel/string_ids.h"
#include "hestara/protocol/client_requests.h"
#include "hestara/protocol/debug_check.h"

namespace gantrel {

CRelativeDelay::CRelativeDelay(hestara::platform::IWindowSystem& windows, hestara::platform::IPrograms& programs,
                               ICommsLog& log, const hestara::GantrelStringTable& strings,
                               WorkingDirectoryFn workingDirectory, QueuePath path,
                               hestara::platform::WindowHandle mainWindow)
    : windows_(windows),
      programs_(programs),
      log_(log),
      strings_(strings),
      workingDirectory_(std::move(workingDirectory)),
      path_(path),
      mainWindow_(mainWindow) {}

int CRelativeDelay::RelativeDelayFile(const char* pszCommand, const char* pszMacInitiator) {
  if (!strings_.Has(ids::kSchedulerProgram)) return 0;
  std::string program(strings_.Get(ids::kSchedulerProgram));
  // A null or empty initiator becomes "no tag", so the scheduler is given a tag in every case.
  std::string tag = (pszMacInitiator != nullptr && *pszMacInitiator != '\0') ? pszMacInitiator : "no tag";
  std::string command = pszCommand != nullptr ? pszCommand : "";
  if (path_ == QueuePath::kEngine) {
    // The strings are moved into the call because the caller's pointers may be gone when it runs.
    windows_.Post([this, program = std::move(program), tag = std::move(tag), command = std::move(command)] {
      HandOff(program, tag, command);
    });
  } else {
    HandOff(program, tag, command);
  }
  return 1;
}

void CRelativeDelay::HandOff(const std::string& program, const std::string& tag, const std::string& command) {
  const auto window = windows_.LookUpWindow(strings_.Get(ids::kMainWindowClass), strings_.Get(ids::kSchedulerTitle));
  if (window != 0) {
    // The whole command, its "Delay" included: the scheduler owns the delay.
    const std::string text = tag + " " + command;
    if (text.size() + 1 > kSchedulerBuffer) {
      log_.HandleOutput(kSchedulerTooLong);
    } else {
      std::uint32_t reply = 0;
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.c_str());
      windows_.SendCopyData(window, mainWindow_, hestara::kSchedulerHandOffCode,
                            std::span<const std::uint8_t>(bytes, text.size() + 1), &reply);
    }
  } else if (const auto directory = workingDirectory_ ? workingDirectory_() : std::nullopt) {
    // The directory text is used as stored, so it ends with its separator.
    const std::string path = *directory + program;
    const std::size_t commandLine = path.size() + 1 + tag.size() + 1 + command.size();
    if (commandLine + 1 > kSchedulerBuffer) {
      log_.HandleOutput(kSchedulerTooLong);
    } else if (!programs_.Start(path, {tag, command}, std::string(), /*hidden=*/true)) {
      hestara::DebugTrace(kRunningSchedulerFailed);
    }
  }
  log_.HandleOutput(ids::kDelayedData);
}

}  // namespace gantrel
