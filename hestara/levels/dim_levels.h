#pragma once
// The scales on which dim levels travel, and the conversions between them.
//
//   percent         0..100   command text ("Dim 050%"), "Dim To" targets, the status table
//   amount          0..210   bLevel of a request, the byte after Dim/Bright in an upload
//   steps           0..31    bits 7..3 of the function header (bDims = steps * 8)
//   image dim byte  bits 6..0 steps, bit 7 pre-brighten   elements of the memory image
//   extended level  1..62    data byte of the extended preset code (command 0x31)
//
// Bit 7 of a percent in command text (kPreBrighten) asks for the lamp to be
// brought to full brightness before it is dimmed: "Dim 198%" is 70 % with the flag.
#include <cstdint>

namespace hestara {

inline constexpr int kPreBrighten = 0x80;
inline constexpr int kFullAmount = 210;
// The full brighten sent ahead of a pre-brightened dim: 22 steps, amount 210.
inline constexpr int kFullBrightenSteps = 22;
inline constexpr std::uint8_t kFullBrightenDims = 0xB0;
inline constexpr int kMaxExtendedLevel = 62;
// Command byte of the extended preset code.
inline constexpr std::uint8_t kExtendedPresetCommand = 0x31;

// percent * 210 / 100, integer division (50 -> 105, 100 -> 210).
constexpr int PercentToAmount(int percent) { return percent * kFullAmount / 100; }
// amount * 100 / 210, integer division (105 -> 50, 210 -> 100).
constexpr int AmountToPercent(int amount) { return amount * 100 / kFullAmount; }

// trunc(percent * 19 / 100 + 0.5) + 1 in floating point: 0 % -> 1, 50 % -> 11,
// 100 % -> 20. A negative percent gives 1 step.
int PercentToSteps(int percent);
// The function header's dim bits for a number of steps (steps in bits 7..3).
constexpr std::uint8_t StepsToDims(int steps) { return static_cast<std::uint8_t>((steps & 0x1F) << 3); }

// The percent of an image dim byte, with bit 7 carried over as the pre-brighten
// flag. Steps 3, 5, 7, 9, 11, 12, 14, 16, 18, 20 are exactly 10 %, 20 % ... 100 %;
// other steps give trunc(s * 100 / 19 - 0.5) - 1. The percent is kept within
// 0..100 so that it never reaches into the flag's bit (step 0 would give -1,
// steps of 25 and more would give 128 and more).
int ImageDimToPercent(std::uint8_t imageDim);

// percent * 62 / 100 (integer division), kept within 1..62.
int PercentToExtendedLevel(int percent);
// level * 100 / 62 (integer division), at most 100: the percent of a 6-bit
// extended level (0..63) as the status table keeps it.
constexpr int ExtendedLevelToPercent(int level) {
  const int percent = level * 100 / kMaxExtendedLevel;
  return percent < 100 ? percent : 100;
}

// A level of a Dim or Bright line as the request carries it. Any number the
// text holds is taken (wide arithmetic, so it stays defined); the results are
// the low 8 bits: bLevel = percent * 210 / 100, bDims = (round(percent * 19 /
// 100) + 1) * 8, rounding and division as the integer operations do.
struct RequestLevel {
  std::uint8_t bLevel;
  std::uint8_t bDims;
};
constexpr RequestLevel RequestLevelOf(long long percent) {
  return {static_cast<std::uint8_t>(percent * kFullAmount / 100),
          static_cast<std::uint8_t>(((percent * 19 + 50) / 100 + 1) * 8)};
}

// How far a lamp moves for a number of steps, and the amount an upload
// reports for them (the interface's model): round((s - 1) * 100 / 19)
// percent and round((s - 1) * 210 / 19), at most 100 and 210; 0 for one
// step or none.
int StepsToPercent(int steps);
std::uint8_t StepsToAmount(int steps);

}  // namespace hestara
