// zorvctl post: posts a message by number or registered name to a window of
// any process.
#include <cstdio>
#include <string>

#include "tools/zorvctl/bridge_client.h"

namespace {

using hestara::platform::SendResult;
using hestara::platform::WindowHandle;

// Posts one message with two 32-bit parameters to a window chosen by handle or looked up by class
// name, title or both. RunPost settles the target first, then the message number, then the
// parameters, and posts only when all of them are valid. A failure at any step returns its own
// exit code at once. The option texts are kept unconverted until then, so each bad value gets its
// own error text.
struct Args {
  std::string window;
  std::string className;
  std::string title;
  std::string message;
  std::string wParam = "0";
  std::string lParam = "0";
};

int RunPost(const zorvctl::Common& common, const Args& args) {
  auto windows = zorvctl::OpenWindows(common);
  WindowHandle to = 0;
  if (!args.window.empty()) {
    // Zero is refused even though it parses, since a zero handle stands for "no window" here, as
    // in the lookup result below.
    if (!zorvctl::ParseU32(args.window, &to) || to == 0) {
      std::fprintf(stderr, "zorvctl: --window wants a window handle, for example 0x00f20400\n");
      return zorvctl::kExitUsage;
    }
  } else {
    // With neither text the lookup would have nothing to search by, so this is a usage error. A
    // given --window wins, and --class and --title are then ignored.
    if (args.className.empty() && args.title.empty()) {
      std::fprintf(stderr, "zorvctl: give --window, or --class and/or --title\n");
      return zorvctl::kExitUsage;
    }
    // An option left empty is passed as nullopt rather than as an empty text, so it is no search
    // condition.
    to = windows->LookUpWindow(args.className.empty() ? std::nullopt : std::optional<std::string_view>(args.className),
                               args.title.empty() ? std::nullopt : std::optional<std::string_view>(args.title));
    if (!to) {
      std::fprintf(stderr, "zorvctl: no such window\n");
      return zorvctl::kExitNoBridge;
    }
  }
  std::uint32_t message = 0;
  // Tried as a number first: "1025" is posted as message 1025, and only text that ParseU32 refuses
  // is registered as a name. A name that reads as a number therefore cannot be used as a name.
  if (!zorvctl::ParseU32(args.message, &message)) {
    message = windows->RegisterMessage(args.message);
    if (!message) {
      std::fprintf(stderr, "zorvctl: \"%s\" cannot be registered as a message name\n", args.message.c_str());
      return zorvctl::kExitFailure;
    }
  }
  std::uint32_t wParam = 0;
  std::uint32_t lParam = 0;
  if (!zorvctl::ParseU32(args.wParam, &wParam) || !zorvctl::ParseU32(args.lParam, &lParam)) {
    std::fprintf(stderr, "zorvctl: --wparam and --lparam want 32-bit numbers\n");
    return zorvctl::kExitUsage;
  }
  const SendResult result = windows->PostWindowMessage(to, message, wParam, lParam);
  if (result == SendResult::kOk) {
    std::printf("POSTED message=0x%04X to=0x%08x\n", message, to);
    return zorvctl::kExitDelivered;
  }
  // A handle typed by hand may name no window, and one that was looked up may have gone since;
  // both end with the same code as a failed lookup.
  if (result == SendResult::kNoWindow) {
    std::fprintf(stderr, "zorvctl: window 0x%08x does not exist\n", to);
    return zorvctl::kExitNoBridge;
  }
  return zorvctl::SendOutcome(result);
}

const zorvctl::Registration reg("post", [](CLI::App& app, zorvctl::Common& common) -> zorvctl::Runner {
  auto* sub = app.add_subcommand(
      "post",
      "post a message (a registered name such as ZORV_COMMS, or a number) with wParam and lParam to a window; "
      "prints POSTED message=0x<XXXX> to=0x<handle>; exit 0 posted, 3 no such window, 4 not delivered");
  auto args = std::make_shared<Args>();
  sub->add_option("--window", args->window, "the window's handle (decimal or 0x...)");
  sub->add_option("--class", args->className, "find the window by class name");
  sub->add_option("--title", args->title, "find the window by title");
  sub->add_option("--message", args->message, "a registered message name, or a number (decimal or 0x...)")
      ->required();
  sub->add_option("--wparam", args->wParam, "wParam, decimal or 0x... (default 0)");
  sub->add_option("--lparam", args->lParam, "lParam, decimal or 0x... (default 0)");
  return [&common, args] { return RunPost(common, *args); };
});

}  // namespace
