#include "bridge_common/ui_page.h"

#include "platform/platform_factory.h"

namespace bridge_common {

std::unique_ptr<hestara::platform::IUiServer> StartBridgePage(const BridgePageOptions& options,
                                                              hestara::platform::ISettingsStore& settings,
                                                              hestara::platform::IUserInterface& ui,
                                                              hestara::platform::IWindowSystem& windows,
                                                              const std::function<void(const std::string&)>& say,
                                                              std::string* error) {
  hestara::platform::UiServerOptions uiOptions;
  uiOptions.port = options.port;
  if (uiOptions.port == 0) {
    const auto setting = settings.GetDword(options.settingsKey, kUiPortSetting);
    if (setting && *setting > 0 && *setting < 65536) uiOptions.port = static_cast<int>(*setting);
  }
  uiOptions.addressDirectory = options.runtimeDirectory;
  uiOptions.programName = options.programName;
  uiOptions.title = options.title;
  uiOptions.icon = options.icon;
  uiOptions.dialogs = options.dialogs;
  uiOptions.textWindows = options.textWindows;
  uiOptions.trayIcons = options.trayIcons;
  auto server = hestara::platform::StartUiServer(ui, windows, uiOptions, error);
  if (server && say) {
    say("user interface at " + server->Address() + " (open the address with its secret, in " + server->AddressFile() +
        ")");
  }
  return server;
}

}  // namespace bridge_common
