#pragma once
// A window's screen text (IWindowHandler::ScreenText: the older bridge's
// screen text, the last lines of gantrel's debug window), asked of its
// program and answered on that window's loop; the asker waits as for a send.
#include <string>
#include <vector>

#include "platform/window_types.h"

namespace hestara::platform {

class IScreenTextRequests {
 public:
  virtual ~IScreenTextRequests() = default;
  // Another process's window, or one of this process asked from a thread
  // other than its loop's. kFailed where the system has no such request.
  virtual SendResult RequestScreenText(WindowHandle to, std::vector<std::string>* lines) = 0;
};

}  // namespace hestara::platform
