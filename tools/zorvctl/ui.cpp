// zorvctl ui [--bridge gantrel|brevlin]: prints the address of the running
// bridge's page with its secret, for the user who started the bridge with
// --ui in the background. The address comes from the file the bridge wrote
// in the runtime directory; it is printed only when that file is the user's
// own and private, the bridge's window is there and the address answers.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform_factory.h"
#include "platform/ui_address.h"
#include "tools/zorvctl/bridge_client.h"

namespace {

using hestara::platform::UiAddressFault;

// How long the page may take to answer.
constexpr int kAnswerTimeoutMs = 3000;
const std::vector<std::string> kBridges = {"gantrel", "brevlin"};

struct UiArgs {
  std::string bridge;  // empty: whichever runs with a page
};

int RunUi(const zorvctl::Common& common, const UiArgs& args) {
  hestara::platform::WindowSystemOptions options;
  options.location = common.runtimeDir;
  const std::string directory = hestara::platform::WindowSystemLocation(options);

  std::vector<hestara::platform::UiAddressRead> found;
  for (const auto& name : kBridges) {
    if (!args.bridge.empty() && args.bridge != name) continue;
    auto read = hestara::platform::ReadUiAddress(directory, name);
    if (read.fault == UiAddressFault::kUnsupported) {
      std::fprintf(stderr, "zorvctl: %s\n", read.why.c_str());
      return zorvctl::kExitFailure;
    }
    if (read.fault != UiAddressFault::kNoFile) found.push_back(std::move(read));
  }
  if (found.empty()) {
    const std::string who = args.bridge.empty() ? "gantrel or brevlin" : args.bridge;
    std::fprintf(stderr, "zorvctl: no running %s with a page: no %s in %s (start the bridge with --ui)\n",
                 who.c_str(),
                 (args.bridge.empty() ? std::string("*-ui.url") : hestara::platform::UiAddressFileName(args.bridge))
                     .c_str(),
                 directory.c_str());
    return zorvctl::kExitNoBridge;
  }
  if (found.size() > 1) {
    std::fprintf(stderr, "zorvctl: both gantrel and brevlin left a page's address in %s: choose one with --bridge\n",
                 directory.c_str());
    return zorvctl::kExitUsage;
  }
  const auto& read = found.front();
  if (read.fault != UiAddressFault::kNone) {
    std::fprintf(stderr, "zorvctl: %s\n", read.why.c_str());
    return zorvctl::kExitFailure;
  }
  const auto parts = hestara::platform::ParseUiAddress(read.address);
  if (!parts) {  // ReadUiAddress checked it; a defined answer all the same
    std::fprintf(stderr, "zorvctl: %s does not hold a page's address\n", read.path.c_str());
    return zorvctl::kExitFailure;
  }

  // A bridge that ended without removing its file (killed, crashed) leaves
  // it behind: its window is gone then, and so is the page.
  auto windows = zorvctl::OpenWindows(common);
  if (!windows) return zorvctl::kExitFailure;
  if (zorvctl::FindBridge(*windows) == 0) {
    const std::size_t silent = windows->UnansweredWindows();
    if (silent == 0) {
      std::fprintf(stderr, "zorvctl: %s is stale: no bridge window is there (the bridge has ended)\n",
                   read.path.c_str());
      return zorvctl::kExitNoBridge;
    }
    return zorvctl::BridgeNotFound(*windows);
  }
  std::string why;
  if (!hestara::platform::UiPageAnswers(*parts, kAnswerTimeoutMs, &why)) {
    std::fprintf(stderr, "zorvctl: %s is stale: %s\n", read.path.c_str(), why.c_str());
    return zorvctl::kExitNotDelivered;
  }
  std::printf("%s\n", read.address.c_str());
  return zorvctl::kExitDelivered;
}

const zorvctl::Registration reg("ui", [](CLI::App& app, zorvctl::Common& common) -> zorvctl::Runner {
  auto* sub = app.add_subcommand(
      "ui",
      "print the address of the running bridge's page with its secret (the bridge runs with --ui); 0 printed, "
      "1 the address file is refused (not your own, readable by others, not an address), 2 both bridges have a "
      "page and --bridge is missing, 3 no bridge with a page (no file, or a stale one whose bridge has ended), "
      "4 the page does not answer");
  auto args = std::make_shared<UiArgs>();
  sub->add_option("--bridge", args->bridge, "whose page: gantrel or brevlin (default: whichever runs with one)")
      ->check(CLI::IsMember(kBridges));
  return [&common, args]() -> int { return RunUi(common, *args); };
});

}  // namespace
