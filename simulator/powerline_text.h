#pragma once
// Reads what a remote control puts on the power line, in the forms of the
// simulator's "powerline" command: "A1 On", "A1,A3 Off", "A1", "A On",
// "A1 Dim 40", "A1 Extended Code 1F37", "B All Units Off", "A1 Preset Dim 16".
#include <string>
#include <string_view>
#include <vector>

#include "simulator/frame.h"

namespace rv22t {

struct PowerlineText {
  std::vector<Frame> frames;
  std::string error;  // empty when the text was understood
};

// Function names compare without regard to case; Dim and Bright take a
// percent (0..100, an optional "%"), Extended Code up to four hex digits
// (data byte, command byte), Preset Dim a value 0..31.
PowerlineText ParsePowerlineText(std::string_view text);

}  // namespace rv22t
