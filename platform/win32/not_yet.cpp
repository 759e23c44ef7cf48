// The services that Windows does not have yet in this build, each failing
// with its reason instead of pretending: pseudo-terminals (Windows has none;
// a simulated interface reaches a Windows program through a COM port that
// the host maps to a line, see docs/windows.md), the simulator's control
// socket and the page of the user interface (the programs have their windows).
#include <memory>

#include "platform/control_socket.h"
#include "platform/platform_factory.h"
#include "platform/pseudo_terminal.h"

namespace hestara::platform {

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

std::unique_ptr<IUiServer> StartUiServer(IUserInterface&, IWindowSystem&, const UiServerOptions&, std::string* error) {
  if (error) *error = "the page of the user interface is not available on Windows (the program has its windows)";
  return nullptr;
}

}  // namespace hestara::platform
