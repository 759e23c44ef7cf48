// zorvctl window: a client window that prints every message it receives.
#include <cstdio>
#include <string>

#include "hestara/protocol/client_requests.h"
#include "tools/zorvctl/bridge_client.h"

namespace {

using hestara::platform::IWindowSystem;
using hestara::platform::SendResult;
using hestara::platform::WindowHandle;

// OnTimer compares with this id, so RunWindow has to start the timer with the same one.
constexpr std::uint32_t kEndTimer = 1;

struct Args {
  std::string className;
  std::string title;
  bool registerWithBridge = false;
  bool exitOnClose = false;
  std::uint32_t count = 0;
  double seconds = 0;
  std::uint32_t reply = 1;
};

// Each message handler builds one line and hands it to Print, which also does the counting. The
// timer prints nothing, so it does not use up --count. The window system and the arguments are
// held by reference and must outlive this object.
class PrintingWindow : public hestara::platform::IWindowHandler {
 public:
  PrintingWindow(IWindowSystem& windows, const Args& args) : windows_(windows), args_(args) {}

  std::uint32_t OnCopyData(WindowHandle sender, std::uint32_t code, std::span<const std::uint8_t> data) override {
    std::string line = "COPYDATA from=" + Hex8(sender) + " code=" + std::to_string(code) +
                       " size=" + std::to_string(data.size()) + " data=";
    static const char kDigits[] = "0123456789abcdef";
    // Each byte gives two digits, high half first: 0x3f becomes "3f". Empty data leaves the line
    // ending in "data=".
    for (std::size_t i = 0; i < data.size(); ++i) {
      if (i) line += ' ';
      line += kDigits[data[i] >> 4];
      line += kDigits[data[i] & 15];
    }
    Print(line);
    return args_.reply;
  }
  void OnCommand(std::uint32_t wParam, std::uint32_t lParam) override {
    Print("COMMAND wParam=" + std::to_string(wParam) + " lParam=" + std::to_string(lParam));
  }
  void OnClose() override {
    Print("CLOSE");
    // Quit comes after the line is printed. It ends the message loop rather than the window, so
    // RunWindow can still unregister. Without the flag the close message is just reported.
    if (args_.exitOnClose) windows_.Quit(0);
  }
  void OnTimeChange() override { Print("TIMECHANGE"); }
  void OnPostedMessage(std::uint32_t message, std::uint32_t wParam, std::uint32_t lParam) override {
    const std::string name = windows_.RegisteredMessageName(message);
    char text[96];
    std::snprintf(text, sizeof(text), "MESSAGE message=0x%04X name=", message);
    char params[64];
    std::snprintf(params, sizeof(params), " wParam=0x%08X lParam=0x%08X", wParam, lParam);
    // The name has no known length, so it is joined as a string and kept out of the two fixed
    // buffers. A message without a registered name shows "-".
    Print(text + (name.empty() ? std::string("-") : name) + params);
  }
  void OnTimer(std::uint32_t id) override {
    if (id == kEndTimer) windows_.Quit(0);
  }

 private:
  static std::string Hex8(WindowHandle h) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08x", h);
    return text;
  }
  void Print(const std::string& line) {
    std::printf("%s\n", line.c_str());
    // Flushed line by line, so a program reading through a pipe sees each message as it arrives.
    std::fflush(stdout);
    // A count of 0 stops the test before anything is counted. With --count 2 the first line leaves
    // received_ at 1 and the second one quits.
    if (args_.count && ++received_ >= args_.count) windows_.Quit(0);
  }

  IWindowSystem& windows_;
  const Args& args_;
  std::uint32_t received_ = 0;
};

int RunWindow(const zorvctl::Common& common, const Args& args) {
  auto windows = zorvctl::OpenWindows(common);
  PrintingWindow printer(*windows, args);
  const WindowHandle self = windows->OpenWindow(args.className, args.title, printer);
  if (!self) {
    std::fprintf(stderr, "zorvctl: cannot create the window\n");
    return zorvctl::kExitFailure;
  }
  // Stays 0 unless --register was given; the end of this function uses that to decide whether to
  // unregister.
  WindowHandle bridge = 0;
  if (args.registerWithBridge) {
    bridge = zorvctl::FindBridge(*windows);
    if (!bridge) {
      windows->DestroyWindow(self);
      return zorvctl::BridgeNotFound(*windows);
    }
    // The window has to exist by now, because its handle goes along as the sender. Failing here
    // destroys the window and returns before the loop starts.
    const SendResult result = windows->SendCopyData(bridge, self, hestara::Code(hestara::ClientRequest::kRegister), {}, nullptr);
    if (result != SendResult::kOk) {
      windows->DestroyWindow(self);
      return zorvctl::SendOutcome(result);
    }
  }
  if (args.seconds > 0) {
    const double ms = args.seconds * 1000.0;
    // Rounds to the nearest millisecond: 2.0006 seconds is 2000.6, plus 0.5, cut to 2001. Larger
    // values are held at the 32-bit maximum, about 49.7 days, since converting a double beyond
    // that range is undefined.
    windows->SetTimer(self, kEndTimer, ms >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(ms + 0.5));
  }
  // Written once registration and the timer are done, and to standard error, so standard output
  // holds only messages. A script can wait for this line and take the handle from it.
  std::fprintf(stderr, "zorvctl: window 0x%08x ready\n", self);
  windows->Run();
  int rc = zorvctl::kExitDelivered;
  // Must come before DestroyWindow, since the handle is the sender again. The outcome of this send
  // becomes the exit status, so a failed unregister shows there.
  if (bridge) rc = zorvctl::SendOutcome(windows->SendCopyData(bridge, self, hestara::Code(hestara::ClientRequest::kUnregister), {}, nullptr));
  windows->DestroyWindow(self);
  return rc;
}

const zorvctl::Registration reg("window", [](CLI::App& app, zorvctl::Common& common) -> zorvctl::Runner {
  auto* sub = app.add_subcommand(
      "window",
      "create a window and print every message it receives as one line (COPYDATA from=0x<handle> code=<n> "
      "size=<n> data=<hex bytes>, COMMAND wParam=<n> lParam=<n>, CLOSE, TIMECHANGE, MESSAGE message=0x<XXXX> "
      "name=<registered name or -> wParam=0x<XXXXXXXX> lParam=0x<XXXXXXXX>); it answers copy-data "
      "with --reply and ends after --count messages or --seconds seconds");
  // Shared with the runner, which outlives this function; PrintingWindow's reference to the
  // arguments points into this object too.
  auto args = std::make_shared<Args>();
  sub->add_option("--class", args->className, "the window's class name")->required();
  sub->add_option("--title", args->title, "the window's title")->required();
  sub->add_flag("--register", args->registerWithBridge,
                "register with the bridge (copy-data code 1) and unregister (code 2) at the end; exit 3 when "
                "there is no bridge window");
  sub->add_flag("--exit-on-close", args->exitOnClose, "end when the close message arrives");
  sub->add_option("--count", args->count, "end after this many messages (0: no limit)");
  // Negative values are turned away here, so RunWindow only has to tell zero from a real limit.
  sub->add_option("--seconds", args->seconds, "end after this many seconds (0: no limit)")
      ->check(CLI::NonNegativeNumber);
  sub->add_option("--reply", args->reply, "the reply to every copy-data message")->default_val(1);
  return [&common, args] { return RunWindow(common, *args); };
});

}  // namespace
