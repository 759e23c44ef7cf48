#include "brevlin/program/win_main.h"

#include <cstdio>
#include <memory>
#include <vector>

#include "brevlin/program/main_window.h"
#include "brevlin/program/system_watches.h"
#include "brevlin/program/window_messages.h"
#include "brevlin/string_ids.h"
#include "hestara/protocol/client_requests.h"
#include "platform/settings_helpers.h"

namespace brevlin {

namespace {

using hestara::platform::WindowHandle;

void Say(const std::string& line) { std::fprintf(stderr, "brevlin: %s\n", line.c_str()); }

// The window of a second start, from which the command text is sent.
class StartWindow final : public hestara::platform::IWindowHandler {
 public:
  std::uint32_t OnCopyData(WindowHandle, std::uint32_t, std::span<const std::uint8_t>) override { return 0; }
};

// A second start: the text to the running bridge as a command text (code 3,
// the text and its terminator).
void HandOver(hestara::platform::IWindowSystem& windows, WindowHandle bridge, const std::string& text) {
  StartWindow handler;
  const WindowHandle self = windows.OpenWindow("BrevlinStartClass", "brevlin", handler);
  std::vector<std::uint8_t> bytes(text.begin(), text.end());
  bytes.push_back(0);
  std::uint32_t reply = 0;
  const auto result = windows.SendCopyData(bridge, self, static_cast<std::uint32_t>(hestara::ClientRequest::kCommand), bytes, &reply);
  if (self != 0) windows.DestroyWindow(self);
  Say(result == hestara::platform::SendResult::kOk ? "command text handed to the running bridge"
                                                    : "the running bridge did not take the command text");
}

}  // namespace

int WinMain(hestara::platform::Platform& platform, hestara::platform::IDevices& devices,
            const StartUpOptions& options, const WindowFacilities& facilities) {
  // The remote receiver's maker (string 4193) is a setting of its own.
  const hestara::BrevlinStringTable base;
  const std::string maker =
      hestara::platform::Get(platform.settings, base, kReceiverMakerSetting, hestara::kDefaultReceiverMaker);
  const hestara::BrevlinStringTable strings(hestara::kDefaultWebAddress, maker);

  // 2. A second start hands its text over and ends.
  const WindowHandle running =
      hestara::platform::GetWindowHandle(platform.windows, strings, ids::kMainWindowClass, ids::kMainWindowTitle);
  if (running != 0) {
    if (!options.commandText.empty()) HandOver(platform.windows, running, options.commandText);
    return 0;
  }

  // 3 to 5. The window; its creation runs the initialisation.
  CMainWindow window(MainWindowServices{platform, devices, facilities.dialogs, strings, facilities.textWindows,
                                        facilities.notices, facilities.placement, facilities.window,
                                        facilities.screen, nullptr, nullptr, facilities.port});
  if (!window.Create(options.commandText, options.showMode)) {
    Say("the bridge window could not be created (is the runtime directory usable?)");
    return 1;
  }
  // 6. The GUI learns that the bridge is up.
  const WindowHandle gui =
      hestara::platform::GetWindowHandle(platform.windows, strings, ids::kGuiClass, hestara::platform::kAnyStringId);
  if (gui != 0) platform.windows.PostCommand(gui, kNoticeBridgeState, 1);

  // 8. The loop, with the system's watches posting to the window.
  int exitCode = 0;
  {
    std::unique_ptr<SystemWatches> watches;
    if (options.watchSystem) watches = StartSystemWatches(platform.windows, window.hMainWnd());
    exitCode = platform.windows.Run();
  }
  // 9.
  window.ProcessClose();
  return exitCode;
}

}  // namespace brevlin
