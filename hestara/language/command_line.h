#pragma once
// The grammar of an address-and-function line, written once for both bridges:
// the scan of the address list, the function word, and the numbers that
// follow it. How a scanned line is emitted (one request, or a message per
// address) is each bridge's own.
//
//   line      = address { "," address } function
//   address   = any characters up to a house letter A..P (either case), the
//               letter, the unit number right after it (1..16; another
//               number or none: an address without a unit)
//   function  = any characters up to a letter A..Z, then the first of the
//               sixteen function names (code order) that CheckStrings matches
#include <cstdint>
#include <optional>
#include <vector>

namespace hestara {

struct ScannedAddress {
  std::uint8_t bHouse = 0;              // house letter index, A = 0
  std::optional<std::uint8_t> bUnit;    // unit index (unit 1 = 0), when the number was 1..16
  bool extendedCodeLater = false;       // "Extended Code" occurs in the text after the address
};

enum class ScanResult {
  kLine,        // addresses and a function word
  kNoHouse,     // the text ends before a house letter
  kNoFunction,  // no function word after the address list
};

struct ScannedLine {
  ScanResult result = ScanResult::kNoHouse;
  std::vector<ScannedAddress> addresses;  // in the order of the text
  // The address byte the list leaves: the house code of the last letter in
  // bits 7..4, the unit code of the last address with a unit in bits 3..0
  // (0 when none of the list had one).
  std::uint8_t bAddressByte = 0;
  int function = -1;                 // function code 0..15 (Preset Dim always gives 10)
  const char* pszAfter = nullptr;    // the text right after the function word
};

// Scans the text (null reads as empty). pszAfter points into text.
ScannedLine ScanCommandLine(const char* text);

// The value of an "Extended Code" word: blanks skipped, then at most four
// hexadecimal digits (data byte high, command byte low).
std::uint32_t ReadExtendedValue(const char* pszAfter);

// True when the keyword occurs at some position of the text (CheckStrings
// over the keyword's length).
bool Occurs(const char* text, const char* keyword);

// Preset Dim: the function byte of level n (5 bits): the four low bits of n
// in reverse order in bits 7..4, function 10 when bit 4 of n is clear, 11 when set.
std::uint8_t PresetDimFunctionByte(int level);
// The level 0..31 a Preset Dim function byte carries (the inverse).
int PresetDimLevel(std::uint8_t functionByte);

}  // namespace hestara
