#pragma once
// A section of the macro file "zorv.mac" (a profile text, hestara/formats/
// profile_reader.h), as both bridges read it:
//
//   "Type"                 default "Download" (10 characters read); the section
//                          is of the download type when it reads exactly "Download"
//   Command00..Command98   one command line each (100 characters read, so at
//                          most 99); the first missing key or the value "null"
//                          ends the list; Command99 is never run
//   "Suspend"              default "null" (5 characters read); any other value
//                          (case ignored) suspends the section's lines whose last
//                          three characters do not read as a number above 0
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "hestara/formats/profile_reader.h"

namespace hestara {

inline constexpr const char* kMacroFileName = "zorv.mac";
// Only this much of the macro file is read.
inline constexpr std::size_t kMaxMacroFileBytes = 1 << 20;
inline constexpr int kMaxMacroLines = 99;  // Command00..Command98
// Macros that run macros ("Macro NAME" lines) nest at most this deep.
inline constexpr int kMaxMacroNesting = 16;
inline constexpr std::string_view kMacroNestedTooDeep = "Macro not run, nested too deep: ";
// Source of a macro run (ReadMacro's chSource).
inline constexpr char kMacroFromPowerLine = 3;  // a trigger heard on the power line
inline constexpr char kMacroFromClient = 4;     // a client's "Macro NAME"
// The notice to the "Communications Gateway" window after a client macro
// (WM_COMMAND wParam).
inline constexpr std::uint32_t kGatewayNotice = 205;

struct MacroSection {
  bool downloadType = true;
  std::vector<std::string> lines;  // Command00 on, up to the end of the list
};

MacroSection ReadMacroSection(const ProfileReader& profile, std::string_view name);

// The section has a "Suspend" key whose value is not "null".
bool MacroSectionSuspended(const ProfileReader& profile, std::string_view name);

// While a section is suspended, a line runs only when its last three
// characters (the whole line when it is shorter) read as a decimal number
// greater than 0: "A1 Dim 050%" runs ("50%" reads 50), "A1 On" does not.
bool RunsWhileSuspended(std::string_view line);

}  // namespace hestara
