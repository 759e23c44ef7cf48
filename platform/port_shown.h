#pragma once
// The port a program works on, told to whatever draws its windows with a
// heading (the page): "COM1" .. "COM8", or empty while none is open. Called
// on the main thread whenever the port changes; a platform whose windows
// have no such heading is never handed one.
#include <string_view>

namespace hestara::platform {

class IPortShown {
 public:
  virtual ~IPortShown() = default;
  virtual void ShowPort(std::string_view port) = 0;
};

}  // namespace hestara::platform
