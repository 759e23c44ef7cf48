#include "brevlin/language/relative_delay_file.h"

#include <cstdint>
#include <span>
#include <string>

#include "brevlin/string_ids.h"
#include "hestara/protocol/client_requests.h"

namespace brevlin {

int CRelativeDelay::RelativeDelayFile(std::string_view command, const char* pszMacInitiator) {
  if (!strings_.Has(ids::kSchedulerProgram)) return 0;
  const std::string program(strings_.Get(ids::kSchedulerProgram));
  const std::string tag = (pszMacInitiator != nullptr && *pszMacInitiator != '\0') ? pszMacInitiator : "no tag";
  const std::string text = tag + " " + std::string(command);
  const auto window = windows_.LookUpWindow(strings_.Get(ids::kMainWindowClass), strings_.Get(ids::kSchedulerTitle));
  if (window != 0) {
    // The whole command, its "Delay" included: the scheduler owns the delay.
    if (text.size() + 1 > kDelayBuffer) {
      screen_.HandleOutputText(kDelayTooLong);
      return 1;
    }
    std::uint32_t reply = 0;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.c_str());
    windows_.SendCopyData(window, mainWindow_, hestara::kSchedulerHandOffCode,
                          std::span<const std::uint8_t>(bytes, text.size() + 1), &reply);
  } else {
    // The program by its name alone, so the platform's search for programs applies.
    if (program.size() + 1 + text.size() + 1 > kDelayBuffer) {
      screen_.HandleOutputText(kDelayTooLong);
      return 1;
    }
    if (!programs_.Start(program, {tag, std::string(command)}, std::string(), /*hidden=*/true)) {
      screen_.HandleOutputText(kRunningSchedulerFailed);
    }
  }
  screen_.HandleOutput(ids::kDelayedData);
  return 1;
}

}  // namespace brevlin
