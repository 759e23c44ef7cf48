/*
 * Looks up power-line codes in the tables of codes.h and gives letters, indexes or display names;
 * lookups by code keep only the low four bits, so larger values wrap instead of running past a
 * table.
 */
#include "hestara/protocol/codes.h"

namespace hestara {

namespace {
constexpr std::array<std::string_view, 16> kFunctionNames = {
    "All Units Off", "All Lights On",  "On",         "Off",
    "Dim",           "Bright",         "All Lights Off", "Extended Code",
    "Hail Request",  "Hail Acknowledge", "Preset Dim", "Preset Dim",
    "Extended Data Xfer", "Status On", "Status Off", "Status Request",
};
}  // namespace

std::uint8_t HouseIndexOfCode(unsigned code) {
  return static_cast<std::uint8_t>(kLetterOrder[code & 0x0F] - 'A');
}

// Callers must test for the miss value 16 before using it as a code, since HouseIndexOfCode would
// mask it to 0, the code of M.
std::uint8_t FindLetterCode(char letter) {
  auto pos = kLetterOrder.find(letter);
  return pos == std::string_view::npos ? 16 : static_cast<std::uint8_t>(pos);
}

std::string_view FunctionName(unsigned code) { return kFunctionNames[code & 0x0F]; }

}  // namespace hestara
