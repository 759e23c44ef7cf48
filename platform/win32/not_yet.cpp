// The services that Windows does not have yet in this build, each failing
// with its reason instead of pretending: pseudo-terminals (Windows has none;
// a simulated interface reaches a Windows program through a COM port that
// the host maps to a line, see docs/windows.md) and the simulator's control
// socket. (The page of the user interface, which the programs do not need
// beside their windows, is refused in platform_factory.cpp.)
#include <memory>

#include "platform/control_socket.h"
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

}  // namespace hestara::platform
