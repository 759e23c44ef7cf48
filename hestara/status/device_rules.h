#pragma once
// The rules by which a device status table follows the functions it hears:
// what a function does to the appliance rows and to a level. Both bridges'
// status tables apply them; the table itself (its lock, its file, its
// advise) lives with each bridge.
#include <cstdint>

namespace hestara {

inline constexpr std::uint8_t kLevelRelative = 254;  // on at a level known only relatively
inline constexpr std::uint8_t kLevelUnknown = 255;   // on, no level reported

struct FunctionRule {
  bool appliance;  // sets the appliance rows (All Units Off, On, Off, Status On, Status Off)
  bool on;         // the device is on afterwards (All Lights On, On, Dim, Bright, Status On)
  bool wholeHouse; // acts on the whole house once any unit is addressed (All Units Off, All Lights On and Off)
};
FunctionRule RuleOf(unsigned function);

// A level row's next value for function f with the percent bValue (Dim and
// Bright) and the rule's on flag. delta is the relative count kept for a level
// known only relatively (kLevelRelative): Dim and Bright move it, and the level
// becomes 1 when it falls to 0 or less, 100 when it reaches 200 or more.
std::uint8_t NextLevel(std::uint8_t level, std::int32_t& delta, unsigned f, std::uint8_t bValue, bool on);

}  // namespace hestara
