/*
 * Builds power-line frames from protocol codes and renders them as upload bytes or readable text.
 * The factories mask house, unit, function and dim values to their field widths, which keeps the
 * packing in UploadBytes from overlapping. House and unit values in a frame are protocol codes,
 * not positions in the alphabet or unit numbers, so they pass through the conversions at the end
 * before they are shown or used as a status index.
 */
#include "simulator/frame.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "hestara/levels/dim_levels.h"
#include "hestara/protocol/codes.h"

namespace rv22t {

Frame Frame::Address(std::uint8_t house, std::uint8_t unit) {
  Frame f;
  f.kind = Kind::kAddress;
  f.house = house & 0x0F;
  f.code = unit & 0x0F;
  return f;
}

Frame Frame::Function(std::uint8_t house, std::uint8_t function, std::uint8_t dims) {
  Frame f;
  f.kind = Kind::kFunction;
  f.house = house & 0x0F;
  f.code = function & 0x0F;
  f.dims = dims & 0x1F;
  return f;
}

Frame Frame::Extended(std::uint8_t house, std::uint8_t unit, std::uint8_t data, std::uint8_t command) {
  Frame f;
  f.kind = Kind::kExtended;
  f.house = house & 0x0F;
  // With the function code stored here, the head byte is packed alike for all three kinds; the
  // unit travels in a byte of its own.
  f.code = hestara::kFnExtendedCode;
  f.unit = unit & 0x0F;
  f.data = data;
  f.command = command;
  return f;
}

std::vector<std::uint8_t> Frame::UploadBytes() const {
  // House code 6 with code 2 packs to 0x62.
  const auto head = static_cast<std::uint8_t>(house << 4 | code);
  switch (kind) {
    case Kind::kAddress:
      return {head};
    case Kind::kExtended:
      return {head, unit, data, command};
    case Kind::kFunction:
      break;
  }
  if (code == hestara::kFnDim || code == hestara::kFnBright) return {head, AmountOfSteps(dims)};
  return {head};
}

std::string Frame::Text() const {
  const char letter = hestara::HouseLetter(hestara::HouseIndexOfCode(house));
  char buf[64];
  switch (kind) {
    case Kind::kAddress:
      return AddressText(house, code);
    case Kind::kExtended:
      std::snprintf(buf, sizeof buf, " Extended Code %02X%02X", data, command);
      return AddressText(house, unit) + buf;
    case Kind::kFunction:
      break;
  }
  std::string text(1, letter);
  text += ' ';
  text += hestara::FunctionName(code);
  if (code == hestara::kFnDim || code == hestara::kFnBright) {
    std::snprintf(buf, sizeof buf, " %d steps", dims);
    text += buf;
  }
  return text;
}

std::uint8_t StepsOfPercent(int percent) {
  // Clamped first, so a percent outside 0..100 gives the same steps as the nearer end.
  return static_cast<std::uint8_t>(hestara::PercentToSteps(std::clamp(percent, 0, 100)));
}

int PercentOfSteps(int steps) { return hestara::StepsToPercent(steps); }

std::uint8_t AmountOfSteps(int steps) { return hestara::StepsToAmount(steps); }

std::string AddressText(std::uint8_t house, std::uint8_t unit) {
  return std::string(1, hestara::HouseLetter(hestara::HouseIndexOfCode(house))) +
         std::to_string(hestara::kUnitOfCode[unit & 0x0F]);
}

std::uint8_t StatusIndex(std::uint8_t house, std::uint8_t unit) {
  return static_cast<std::uint8_t>(hestara::HouseIndexOfCode(house) * 16 + hestara::UnitIndexOfCode(unit));
}

// Index 36 (0x24) splits into house position 2 and unit position 4, undoing 2 * 16 + 4 in
// StatusIndex.
std::uint8_t HouseCodeOfIndex(std::uint8_t index) { return hestara::CodeOfIndex(index >> 4); }
std::uint8_t UnitCodeOfIndex(std::uint8_t index) { return hestara::CodeOfIndex(index & 0x0F); }

}  // namespace rv22t
