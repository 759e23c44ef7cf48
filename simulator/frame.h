#pragma once
// One transmission on the power line, as the interface and the modules see it,
// and the conversions between the dim scales the simulator needs.
#include <cstdint>
#include <string>
#include <vector>

namespace rv22t {

struct Frame {
  enum class Kind : std::uint8_t { kAddress, kFunction, kExtended };
  Kind kind = Kind::kAddress;
  std::uint8_t house = 0;     // 4-bit house code
  std::uint8_t code = 0;      // address: unit code; function: function code (7 for extended)
  std::uint8_t dims = 0;      // Dim and Bright: steps 0..31 (bits 7..3 of the function header)
  std::uint8_t unit = 0;      // extended: unit code
  std::uint8_t data = 0;      // extended: data byte
  std::uint8_t command = 0;   // extended: command byte

  static Frame Address(std::uint8_t house, std::uint8_t unit);
  static Frame Function(std::uint8_t house, std::uint8_t function, std::uint8_t dims = 0);
  static Frame Extended(std::uint8_t house, std::uint8_t unit, std::uint8_t data, std::uint8_t command);

  // The bytes of this frame in an upload and whether each is a function byte
  // (the mask bit): an address is one byte; a function one byte, Dim and Bright
  // followed by the dim amount (0..210); an extended code four bytes.
  std::vector<std::uint8_t> UploadBytes() const;
  // Readable form: "A1", "A On", "A Dim 11 steps", "A1 Extended Code 1F37".
  std::string Text() const;

  bool operator==(const Frame&) const = default;
};

// Steps of the full brighten that a pre-brighten asks for.
inline constexpr std::uint8_t kFullBrightSteps = 22;

// Steps of a function header from a percent (0..100): the bridge's own rule,
// trunc(p * 19 / 100 + 0.5) + 1, so 0 % gives 1 step and 100 % 20 steps.
std::uint8_t StepsOfPercent(int percent);
// Percent that a number of steps moves a lamp: round((s - 1) * 100 / 19), 0..100.
int PercentOfSteps(int steps);
// Dim amount (0..210) reported in an upload for a number of steps.
std::uint8_t AmountOfSteps(int steps);

// "A1" for a house code and a unit code.
std::string AddressText(std::uint8_t house, std::uint8_t unit);
// Status index (house letter index * 16 + unit index) and back.
std::uint8_t StatusIndex(std::uint8_t house, std::uint8_t unit);
std::uint8_t HouseCodeOfIndex(std::uint8_t index);
std::uint8_t UnitCodeOfIndex(std::uint8_t index);

}  // namespace rv22t
