#pragma once
// Lines of the simulator's line trace:
//   "<seconds> PC <XX>"   a byte from the bridge
//   "<seconds> IF <XX>"   a byte the interface sends
//   "# <seconds> <text>"  what the interface did
// seconds of the monotonic clock with six decimals, upper-case hex.
#include <cstdint>
#include <string>

namespace rv22t {

std::string TraceByteLine(std::int64_t micros, bool fromPc, std::uint8_t byte);
std::string TraceNoteLine(std::int64_t micros, const std::string& text);

}  // namespace rv22t
