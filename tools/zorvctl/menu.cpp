// zorvctl menu ID: a command notice (wParam ID, lParam 0) to the bridge window.
#include <cstdio>
#include <memory>
#include <string>

#include "tools/zorvctl/bridge_client.h"

namespace {

const zorvctl::Registration reg("menu", [](CLI::App& app, zorvctl::Common& common) -> zorvctl::Runner {
  auto* sub = app.add_subcommand(
      "menu",
      "post a command notice with wParam ID and lParam 0 to the bridge window, as its tray menu does (32771 "
      "Exit, 32772 Help, 32773 Launch, 32774 Display Communications Log); exit codes as for close, 2 bad ID");
  auto id = std::make_shared<std::string>();
  sub->add_option("ID", *id, "the command id")->required();
  return [&common, id]() -> int {
    std::uint32_t value = 0;
    if (!zorvctl::ParseU32(*id, &value)) {
      std::fprintf(stderr, "zorvctl: bad command id \"%s\"\n", id->c_str());
      return zorvctl::kExitUsage;
    }
    return zorvctl::PostToBridge(common, [value](auto& w, auto h) { return w.PostCommand(h, value, 0); });
  };
});

}  // namespace
