#pragma once
// Hands a command with a delay to the scheduler program, which owns the
// delay: to its window ("ZorvClass", "Hestara(TM) Scheduler") as copy-data
// code 200 with the text "TAG COMMAND", or, when that window is absent, by
// starting the scheduler by its program name alone (so the platform's search
// for programs applies) with the tag and the command as its two arguments,
// hidden, never through a shell. "Delayed data" goes to the screen text. A
// text or command line that does not fit the scheduler's 200-character
// buffer is refused with a line on the screen text.
#include <cstddef>
#include <string_view>

#include "brevlin/driver_link/link_collaborators.h"
#include "brevlin/language/collaborators.h"
#include "hestara/strings/string_table.h"
#include "platform/programs.h"
#include "platform/window_system.h"

namespace brevlin {

// The scheduler's text ("TAG COMMAND") and command line hold 200 characters,
// the terminating zero included; a longer one is refused, never cut.
inline constexpr std::size_t kDelayBuffer = 200;
inline constexpr std::string_view kDelayTooLong =
    "Delayed data refused: longer than the scheduler's 200-character buffer";
inline constexpr std::string_view kRunningSchedulerFailed = "Running scheduler failed";

class CRelativeDelay final : public IDelayHandler {
 public:
  // mainWindow: the sender of the copy-data.
  CRelativeDelay(hestara::platform::IWindowSystem& windows, hestara::platform::IPrograms& programs,
                 const hestara::BrevlinStringTable& strings, IScreenText& screen,
                 hestara::platform::WindowHandle mainWindow)
      : windows_(windows), programs_(programs), strings_(strings), screen_(screen), mainWindow_(mainWindow) {}

  int RelativeDelayFile(std::string_view command, const char* pszMacInitiator) override;

 private:
  hestara::platform::IWindowSystem& windows_;
  hestara::platform::IPrograms& programs_;
  const hestara::BrevlinStringTable& strings_;
  IScreenText& screen_;
  const hestara::platform::WindowHandle mainWindow_;
};

}  // namespace brevlin
