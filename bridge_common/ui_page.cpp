/*
 * Checks a port given as text and starts the page's server from the bridge's options, the stored
 * setting filling in a port that was not given.
 */
#include "bridge_common/ui_page.h"

#include <charconv>
#include <cstdint>

#include "platform/platform_factory.h"

namespace bridge_common {

std::optional<int> UiPortOf(std::string_view text) {
  int port = 0;
  const char* end = text.data() + text.size();
  const auto [last, error] = std::from_chars(text.data(), end, port);
  // from_chars skips no blanks and takes no plus sign; "80x" stops at the x, so last is not end,
  // and "-5" parses but falls below the range. "0" is refused too: in the options it means that no
  // port was given.
  if (text.empty() || error != std::errc() || last != end || port < kUiPortFirst || port > kUiPortLast) {
    return std::nullopt;
  }
  return port;
}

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
    // Compared unsigned, before the cast to int: a stored 70000 is passed over and the port stays
    // 0, as without a setting.
    if (setting && *setting >= static_cast<std::uint32_t>(kUiPortFirst) && *setting <= static_cast<std::uint32_t>(kUiPortLast)) {
      uiOptions.port = static_cast<int>(*setting);
    }
  }
  uiOptions.addressDirectory = options.runtimeDirectory;
  uiOptions.programName = options.programName;
  uiOptions.title = options.title;
  uiOptions.icon = options.icon;
  uiOptions.dialogs = options.dialogs;
  uiOptions.textWindows = options.textWindows;
  uiOptions.trayIcons = options.trayIcons;
  auto server = hestara::platform::StartUiServer(ui, windows, uiOptions, error);
  // say may be empty; calling an empty std::function would throw.
  if (server && say) {
    say("user interface at " + server->Address() + " (open the address with its secret, in " + server->AddressFile() +
        ")");
  }
  return server;
}

}  // namespace bridge_common
