#pragma once
// The simulator's control language: one text command in, one reply line out
// ("ok ..." or "error ..."). See docs/simulator.md for every command.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "simulator/interface_core.h"

namespace rv22t {

struct ControlResult {
  std::string reply;  // one line, no line end
  bool quit = false;  // the command was "quit"
};

ControlResult ExecuteControl(Rv22tCore& core, std::string_view line);

// Hex bytes such as "0266 62" or "02 66 62" (blanks between pairs allowed);
// none for an odd number of digits or a character that is not a hex digit.
std::optional<std::vector<std::uint8_t>> ParseHexBytes(std::string_view text);
// A status index from "A1" .. "P16" (either case).
std::optional<std::uint8_t> ParseAddress(std::string_view text);

}  // namespace rv22t
