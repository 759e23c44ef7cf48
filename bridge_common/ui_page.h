#pragma once
// The page of a bridge's user interface (platform/ui_server.h), started
// alike by both bridges: asked for by --ui (a free port, or the port of
// the "UiPort" setting) or --ui-port PORT, served in front of the
// platform's own user interface, its address file in the runtime
// directory.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/settings.h"
#include "platform/ui_server.h"

namespace bridge_common {

// The port of the page with --ui: a DWORD under the suite's key; 0 or none: a free port.
inline constexpr std::string_view kUiPortSetting = "UiPort";

// The ports the page may be asked for (--ui-port, the setting).
inline constexpr int kUiPortFirst = 1;
inline constexpr int kUiPortLast = 65535;
// The refusal of a --ui-port that names none of them.
inline constexpr std::string_view kUiPortRefused = "--ui-port needs a port number from 1 to 65535";
// The port a --ui-port text names: decimal digits only, within the range;
// nullopt for anything else.
std::optional<int> UiPortOf(std::string_view text);

struct BridgePageOptions {
  int port = 0;                  // --ui-port; 0: the setting's, else a free one
  std::string settingsKey;       // where kUiPortSetting is read
  std::string runtimeDirectory;  // where "<program>-ui.url" is written
  std::string programName;
  std::string title;  // the page's heading: the program's window title
  std::string icon;   // the page's icon: the program's own (.ico bytes)
  hestara::platform::IDialogs* dialogs = nullptr;            // the platform's, for a bridge with dialogs
  hestara::platform::ITextWindows* textWindows = nullptr;    // the platform's, for a bridge with text windows
  std::map<int, std::string> trayIcons;  // what each tray icon means (UiServerOptions::trayIcons)
};

// The page served, or nullptr with the reason in *error. say gets the line
// that names the address (never the secret) and its file.
std::unique_ptr<hestara::platform::IUiServer> StartBridgePage(const BridgePageOptions& options,
                                                              hestara::platform::ISettingsStore& settings,
                                                              hestara::platform::IUserInterface& ui,
                                                              hestara::platform::IWindowSystem& windows,
                                                              const std::function<void(const std::string&)>& say,
                                                              std::string* error);

}  // namespace bridge_common
