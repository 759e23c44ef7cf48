#pragma once
// The names of the serial ports the programs and the settings use.
#include <string_view>

namespace hestara::platform {

// The number of a port name "COM1" .. "COM8" (any case), or 0.
int ComNumberOf(std::string_view portName);

}  // namespace hestara::platform
