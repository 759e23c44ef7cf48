/*
 * Converts dim levels between percent, steps, amounts and extended levels by rounding and
 * clamping; the functions are independent and stateless.
 */
#include "hestara/levels/dim_levels.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace hestara {

namespace {
// The steps of 10 %, 20 % ... 100 %.
constexpr std::array<int, 10> kTenPercentSteps = {3, 5, 7, 9, 11, 12, 14, 16, 18, 20};
}  // namespace

int PercentToSteps(int percent) {
  if (percent < 0) return 1;
  return static_cast<int>(percent * 19 / 100.0 + 0.5) + 1;
}

int ImageDimToPercent(std::uint8_t imageDim) {
  const int steps = imageDim & 0x7F;
  int percent = 0;
  const auto* exact = std::find(kTenPercentSteps.begin(), kTenPercentSteps.end(), steps);
  // The table overrides the formula, which would give 56 % for 11 steps instead of 50 %.
  if (exact != kTenPercentSteps.end()) {
    percent = 10 * static_cast<int>(exact - kTenPercentSteps.begin() + 1);
  } else {
    percent = static_cast<int>(steps * 100 / 19.0 - 0.5) - 1;
  }
  percent = std::clamp(percent, 0, 100);
  return percent | (imageDim & kPreBrighten);
}

int StepsToPercent(int steps) {
  if (steps <= 1) return 0;
  return std::min(100, static_cast<int>(std::lround((steps - 1) * 100.0 / 19.0)));
}

std::uint8_t StepsToAmount(int steps) {
  if (steps <= 1) return 0;
  // Limited before the cast: 31 steps come to 332, which would not fit in a byte.
  return static_cast<std::uint8_t>(std::min<long>(kFullAmount, std::lround((steps - 1) * 210.0 / 19.0)));
}

int PercentToExtendedLevel(int percent) {
  // The lower bound matters for 0 % and 1 %, which divide down to 0 and are raised to 1.
  return std::clamp(percent * kMaxExtendedLevel / 100, 1, kMaxExtendedLevel);
}

}  // namespace hestara
