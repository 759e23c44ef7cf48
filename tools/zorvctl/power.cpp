// zorvctl power suspend|resume and zorvctl devicechange arrival|removal
// --maker TEXT: the system's power and device messages (WM_POWER,
// WM_DEVICECHANGE) posted to the bridge window by hand, as the system's
// watches post them.
#include <cstdio>
#include <memory>
#include <string>

#include "brevlin/program/window_messages.h"
#include "tools/zorvctl/bridge_client.h"

namespace {

// Two subcommands that post system notices to the bridge window by hand. Each restricts its first
// word to two choices during parsing, so its runner can map the word to the message's wParam with
// a single comparison. Both deliver through PostToBridge; the device notice also carries the
// maker's text, which needs the text form of the post.
const zorvctl::Registration power("power", [](CLI::App& app, zorvctl::Common& common) -> zorvctl::Runner {
  auto* sub = app.add_subcommand(
      "power", "post the system's suspend request or resume (WM_POWER 1 or 2) to the bridge window; exit codes "
               "as for close");
  auto what = std::make_shared<std::string>();
  sub->add_option("WHAT", *what, "suspend or resume")->required()->check(CLI::IsMember({"suspend", "resume"}));
  // common is held by reference because --runtime-dir is filled in only when the command line is
  // parsed, after this lambda was made.
  return [&common, what]() -> int {
    const std::uint32_t wParam = *what == "suspend" ? brevlin::kPowerSuspendRequest : brevlin::kPowerSuspendResume;
    return zorvctl::PostToBridge(common, [wParam](auto& w, auto h) {
      // lParam is always 0 here; the comparison turns the send result into the callback's yes or
      // no.
      return w.PostWindowMessage(h, brevlin::kMsgPower, wParam, 0) == hestara::platform::SendResult::kOk;
    });
  };
});

// Option texts of devicechange, filled in by the parser and shared with the runner.
struct DeviceArgs {
  std::string what;
  std::string maker;
};

const zorvctl::Registration device("devicechange", [](CLI::App& app, zorvctl::Common& common) -> zorvctl::Runner {
  auto* sub = app.add_subcommand(
      "devicechange",
      "post the arrival or removal of a device (WM_DEVICECHANGE 0x8000 or 0x8004) with its manufacturer to the "
      "bridge window; exit codes as for close, 2 for a maker longer than 255 bytes");
  auto args = std::make_shared<DeviceArgs>();
  sub->add_option("WHAT", args->what, "arrival or removal")->required()->check(CLI::IsMember({"arrival", "removal"}));
  sub->add_option("--maker", args->maker, "the device's manufacturer")->required();
  return [&common, args]() -> int {
    // Checked before any window is looked up, so an overlong maker is reported as a usage error
    // and not as a failed delivery. The limit counts bytes, so a text of multibyte characters
    // reaches it with fewer characters.
    if (args->maker.size() > hestara::platform::kMaxPostedText) {
      std::fprintf(stderr, "zorvctl: --maker is longer than %zu bytes\n", hestara::platform::kMaxPostedText);
      return zorvctl::kExitUsage;
    }
    // The word check leaves only "removal" for the second branch.
    const std::uint32_t wParam = args->what == "arrival" ? brevlin::kDeviceArrival : brevlin::kDeviceRemoveComplete;
    // Capturing args keeps the maker's text alive for as long as the callback exists.
    return zorvctl::PostToBridge(common, [wParam, args](auto& w, auto h) {
      return w.PostWindowText(h, brevlin::kMsgDeviceChange, wParam, 0, args->maker) ==
             hestara::platform::SendResult::kOk;
    });
  };
});

}  // namespace
