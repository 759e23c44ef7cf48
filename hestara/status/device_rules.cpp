/*
 * Decides how a heard function changes a device's rows: RuleOf classifies the function, and
 * NextLevel computes the new level from the old one and that rule's on flag.
 */
#include "hestara/status/device_rules.h"

#include <algorithm>

#include "hestara/protocol/codes.h"

namespace hestara {

// All Lights On and Off are not appliance functions, so they leave the appliance rows alone.
FunctionRule RuleOf(unsigned f) {
  return {f == kFnAllUnitsOff || f == kFnOn || f == kFnOff || f == kFnStatusOn || f == kFnStatusOff,
          f == kFnAllLightsOn || f == kFnOn || f == kFnDim || f == kFnBright || f == kFnStatusOn,
          f == kFnAllUnitsOff || f == kFnAllLightsOn || f == kFnAllLightsOff};
}

std::uint8_t NextLevel(std::uint8_t level, std::int32_t& delta, unsigned f, std::uint8_t bValue, bool on) {
  int v = level;
  if (f == kFnDim) {
    // The level stays 254 while only delta moves: from 100, a Dim of 30 leaves 70.
    if (v == kLevelRelative) {
      delta -= bValue;
      if (delta <= 0) v = 1;
    } else if (v == 0) {
      // Dimming a device that is off starts from full: 30 percent gives 70, and 1 is the floor
      // because 0 means off.
      v = std::max(100 - bValue, 1);
    } else {
      v = std::clamp(v - bValue, 1, 100);
    }
  } else if (f == kFnBright) {
    if (bValue == 100) {
      v = 100;
    } else if (v == kLevelRelative) {
      delta += bValue;
      if (delta >= 200) v = 100;
    } else if (v == 0) {
      v = 100;
    } else {
      v = std::clamp(v + bValue, 1, 100);
    }
  } else if (on) {
    // A level already above 0 survives an On; only an off device jumps to 100.
    if (v == 0) v = 100;
  } else {
    v = 0;
  }
  return static_cast<std::uint8_t>(v);
}

}  // namespace hestara
