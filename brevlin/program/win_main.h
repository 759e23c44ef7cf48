#pragma once
// The older bridge's start: a second start hands its command text to the
// running bridge (copy-data code 3) and ends with 0, without a text it ends at
// once; a first start creates the main window (CMainWindow), whose creation
// runs the whole initialisation, tells the GUI, runs the loop until the quit
// message and closes in order.
#include <string>

#include "platform/devices.h"
#include "platform/dialogs.h"
#include "platform/platform.h"
#include "platform/port_shown.h"
#include "platform/modal_notices.h"
#include "platform/screen.h"
#include "platform/text_window.h"
#include "platform/visible_window.h"
#include "platform/window_placement.h"

namespace brevlin {

// The show modes a start can ask for.
inline constexpr int kShowHidden = 0;
inline constexpr int kShowNormal = 1;

struct StartUpOptions {
  std::string commandText;  // the whole text after the options
  int showMode = kShowNormal;
  // Start the system's watches for the run: the clock change (WM_TIMECHANGE)
  // and the signals that end the program (platform/clock_watch.h; the
  // program calls SetUpProgramSignals first in main), suspend and resume
  // (WM_POWER) and USB devices (WM_DEVICECHANGE) (platform/power_watch.h).
  // The program sets it; unit tests leave it off.
  bool watchSystem = false;
};

// What the older bridge's visible window needs of the platform besides
// Platform: its test dialogs, the painting of its screen text, its notices'
// task-modal boxes, its place on the screen, its menu bar and shown state,
// and the screen's size.
struct WindowFacilities {
  hestara::platform::IDialogs& dialogs;
  hestara::platform::ITextWindows& textWindows;
  hestara::platform::IModalNotices& notices;
  hestara::platform::IWindowPlacement& placement;
  hestara::platform::IVisibleWindow& window;
  hestara::platform::IScreen& screen;
  hestara::platform::IPortShown* port = nullptr;  // the page's heading, when a page is served
};

// Runs the older bridge until it closes; returns the exit code of the quit message.
int WinMain(hestara::platform::Platform& platform, hestara::platform::IDevices& devices,
            const StartUpOptions& options, const WindowFacilities& facilities);

}  // namespace brevlin
