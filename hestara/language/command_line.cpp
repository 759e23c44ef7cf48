/*
 * Scans a typed command line into its addresses and function, and converts preset dim levels to
 * and from function bytes. ScanCommandLine first collects the comma-separated addresses, then
 * looks for a function name at the next letter and leaves pszAfter behind it, where
 * ReadExtendedValue can pick up a hex value. pszAfter points into the caller's text, so that text
 * must outlive the scanned line.
 */
#include "hestara/language/command_line.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "hestara/language/command_text.h"
#include "hestara/protocol/codes.h"

namespace hestara {

namespace {

char Upper(char ch) { return (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 'a' + 'A') : ch; }
bool IsHouseLetter(char ch) { return Upper(ch) >= 'A' && Upper(ch) <= 'P'; }
bool IsLetter(char ch) { return Upper(ch) >= 'A' && Upper(ch) <= 'Z'; }

// Mirrors four bits, 0100 to 0010; applying it twice gives the value back.
unsigned Reverse4(unsigned v) { return ((v & 1U) << 3) | ((v & 2U) << 1) | ((v & 4U) >> 1) | ((v & 8U) >> 3); }

}  // namespace

bool Occurs(const char* text, const char* keyword) {
  if (text == nullptr || keyword == nullptr) return false;
  const int length = static_cast<int>(std::strlen(keyword));
  // An empty text never matches, even for an empty keyword.
  for (; *text != '\0'; ++text) {
    if (CheckStrings(text, keyword, length) == 0) return true;
  }
  return false;
}

ScannedLine ScanCommandLine(const char* text) {
  ScannedLine line;
  const char* p = text != nullptr ? text : "";
  for (;;) {
    while (*p != '\0' && !IsHouseLetter(*p)) ++p;
    if (*p == '\0') {
      line.result = ScanResult::kNoHouse;
      return line;
    }
    ScannedAddress address;
    address.bHouse = static_cast<std::uint8_t>(Upper(*p) - 'A');
    // The low nibble is kept, so a house letter without a unit leaves the unit code of an earlier
    // address in place.
    line.bAddressByte = static_cast<std::uint8_t>((CodeOfIndex(address.bHouse) << 4) | (line.bAddressByte & 0x0F));

    const int unit = ReadNumber(p + 1);
    ++p;  // the letter
    // Steps over the first character after the letter, and over a second for units above 9: "A12
    // Dim" ends at the blank, "A1,A3 On" at the comma, which starts another round.
    if (*p != '\0') ++p;
    if (unit > 9 && *p != '\0') ++p;

    // Any other number still adds the address, but with no unit set.
    if (unit >= 1 && unit <= 16) {
      address.bUnit = static_cast<std::uint8_t>(unit - 1);
      line.bAddressByte = static_cast<std::uint8_t>((line.bAddressByte & 0xF0) | CodeOfIndex(*address.bUnit));
      address.extendedCodeLater = Occurs(p, "Extended Code");
    }
    line.addresses.push_back(address);
    if (*p != ',') break;
  }

  while (*p != '\0' && !IsLetter(*p)) ++p;
  // Names are tried in code order and compared over their own length only, so the lowest code
  // whose name begins the text wins.
  for (unsigned c = 0; c < 16; ++c) {
    const std::string_view name = FunctionName(c);
    if (CheckStrings(p, name.data(), static_cast<int>(name.size())) == 0) {
      line.result = ScanResult::kLine;
      line.function = static_cast<int>(c);
      // A text that ended where the name has a blank matches it: never step past its end.
      line.pszAfter = p + std::min(name.size(), std::strlen(p));
      return line;
    }
  }
  line.result = ScanResult::kNoFunction;
  return line;
}

std::uint32_t ReadExtendedValue(const char* pszAfter) {
  if (pszAfter == nullptr) return 0;
  while (*pszAfter == ' ' || *pszAfter == '\t') ++pszAfter;
  return ReadHexNumber(pszAfter, 4);
}

std::uint8_t PresetDimFunctionByte(int level) {
  // Levels wrap at 32. Level 20 is binary 10100: the low bits 0100 reverse to 0010 for the high
  // nibble, and bit 4 selects kFnPresetDim1.
  const unsigned n = static_cast<unsigned>(level) & 0x1F;
  return static_cast<std::uint8_t>((Reverse4(n & 0x0F) << 4) | ((n & 0x10) ? kFnPresetDim1 : kFnPresetDim0));
}

int PresetDimLevel(std::uint8_t functionByte) {
  // Bit 0 of the function code stands for 16, so a high nibble of 2 with that bit set reads 16 + 4
  // = 20.
  return static_cast<int>((functionByte & 1U) * 16 + Reverse4(functionByte >> 4));
}

}  // namespace hestara
