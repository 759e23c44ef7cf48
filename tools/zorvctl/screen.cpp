// zorvctl screen: prints a running bridge's screen text, one line each,
// oldest first: the older bridge's screen text, gantrel's last lines of its
// debug window. Control characters are printed as \xNN, so a line that came
// from outside cannot steer the terminal.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/zorvctl/bridge_client.h"

namespace {

std::string Printable(const std::string& line) {
  std::string out;
  for (const char ch : line) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) {
      char esc[5];
      std::snprintf(esc, sizeof esc, "\\x%02X", c);
      out += esc;
    } else {
      out += ch;
    }
  }
  return out;
}

const zorvctl::Registration reg("screen", [](CLI::App& app, zorvctl::Common& common) -> zorvctl::Runner {
  app.add_subcommand("screen",
                     "print the bridge's screen text (the last lines of its trace), one line each, oldest first; "
                     "exit codes as for close");
  return [&common]() -> int {
    auto windows = zorvctl::OpenWindows(common);
    zorvctl::SenderWindow sender(*windows);  // fails like any window when the runtime directory is unusable
    if (!sender.handle()) {
      std::fprintf(stderr, "zorvctl: cannot create a window to send from\n");
      return zorvctl::kExitFailure;
    }
    const auto bridge = zorvctl::FindBridge(*windows);
    if (!bridge) return zorvctl::BridgeNotFound(*windows);
    std::vector<std::string> lines;
    const auto result = windows->RequestScreenText(bridge, &lines);
    if (result == hestara::platform::SendResult::kOk) {
      for (const auto& line : lines) std::printf("%s\n", Printable(line).c_str());
      std::fflush(stdout);
    }
    return zorvctl::SendOutcome(result);
  };
});

}  // namespace
