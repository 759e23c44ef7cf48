// zorvctl menu ID [--lparam N]: a command notice (wParam ID, lParam N, 0 by
// default) to the bridge window.
#include <cstdio>
#include <memory>
#include <string>

#include "tools/zorvctl/bridge_client.h"

namespace {

// Posts one command notice to the bridge window from two numbers given as text. Parsing only
// stores the texts here; the runner converts both with ParseU32 and hands PostToBridge a callback
// that makes the actual post. A text that is no number ends with the usage exit code before any
// window is touched.
struct MenuArgs {
  std::string id;
  std::string lParam = "0";
};

const zorvctl::Registration reg("menu", [](CLI::App& app, zorvctl::Common& common) -> zorvctl::Runner {
  auto* sub = app.add_subcommand(
      "menu",
      "post a command notice with wParam ID and lParam N (default 0) to the bridge window, as its menus do "
      "(gantrel's tray: 32771 Exit, 32772 Help, 32773 Launch, 32774 Display Communications Log; brevlin's menu "
      "bar 100 to 147 and 220, its tray 216 with a mouse message, 217 to 219); exit codes as for close, 2 bad ID");
  // Shared, because CLI11 writes into it during parsing, after this setup has returned, and the
  // runner reads it later still.
  auto args = std::make_shared<MenuArgs>();
  sub->add_option("ID", args->id, "the command id")->required();
  sub->add_option("--lparam", args->lParam, "lParam, decimal or 0x... (default 0)");
  return [&common, args]() -> int {
    std::uint32_t value = 0;
    std::uint32_t lParam = 0;
    if (!zorvctl::ParseU32(args->id, &value)) {
      std::fprintf(stderr, "zorvctl: bad command id \"%s\"\n", args->id.c_str());
      return zorvctl::kExitUsage;
    }
    if (!zorvctl::ParseU32(args->lParam, &lParam)) {
      std::fprintf(stderr, "zorvctl: --lparam wants a 32-bit number\n");
      return zorvctl::kExitUsage;
    }
    // The callback captures the converted numbers by value and gets the window interface and the
    // bridge's handle from PostToBridge.
    return zorvctl::PostToBridge(common, [value, lParam](auto& w, auto h) { return w.PostCommand(h, value, lParam); });
  };
});

}  // namespace
