// The services that Windows does not have yet in this build, each failing
// with its reason instead of pretending: pseudo-terminals (Windows has none;
// a simulated interface reaches a Windows program through a COM port that
// the host maps to a line, see docs/windows.md), the simulator's control
// socket, and the driver devices of the older bridge (to come as named
// pipes of the comms driver's stand-in), and the painting of the older
// bridge's screen text (its windows measure a fixed size, as the headless
// ones do, so the lines are kept and counted alike; nothing is drawn yet).
#include <memory>

#include "platform/control_socket.h"
#include "platform/platform_factory.h"
#include "platform/pseudo_terminal.h"
#include "platform/text_window.h"

namespace hestara::platform {

namespace {

class UnpaintedCanvas final : public ITextCanvas {
 public:
  int LineHeight() override { return 16; }
  void SetTextBackground(std::uint8_t, std::uint8_t, std::uint8_t) override {}
  void PaintText(int, int, std::string_view) override {}
};

class UnpaintedTextWindows final : public ITextWindows {
 public:
  TextWindowSize Measure(WindowHandle) override { return {400, 16}; }
  void Repaint(WindowHandle, const std::function<void(ITextCanvas&)>& paint) override {
    UnpaintedCanvas canvas;
    if (paint) paint(canvas);
  }
};

}  // namespace

std::unique_ptr<ITextWindows> MakeTextWindows() { return std::make_unique<UnpaintedTextWindows>(); }

std::unique_ptr<IByteLine> CreatePseudoTerminal(const std::string&, std::string* error) {
  if (error) *error = "there are no pseudo-terminals on Windows";
  return nullptr;
}

std::unique_ptr<IByteLine> AttachSerialDevice(const std::string& path, std::string* error) {
  if (error) *error = "a simulated interface on " + path + " is not available on Windows yet";
  return nullptr;
}

std::unique_ptr<IControlServer> StartControlServer(const std::string& path, ControlHandler, std::string* error) {
  if (error) *error = "the control endpoint " + path + " is not available on Windows yet";
  return nullptr;
}

std::optional<std::string> ControlCall(const std::string& path, const std::string&, int, std::string* error) {
  if (error) *error = "the control endpoint " + path + " is not available on Windows yet";
  return std::nullopt;
}

}  // namespace hestara::platform
