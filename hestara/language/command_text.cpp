/*
 * Matches keywords and reads numbers from command text, keeping no state between calls. The number
 * readers build a value digit by digit and end quietly at the first other character, so a caller
 * cannot tell a missing number from a zero. The ring test stands apart and looks at the whole
 * text.
 */
#include "hestara/language/command_text.h"

#include <algorithm>
#include <climits>

namespace hestara {

int CheckStrings(const char* pszString1, const char* pszString2, int iLength) {
  if (pszString1 == nullptr) pszString1 = "";
  if (pszString2 == nullptr) pszString2 = "";
  int i = 0;
  // The loop stops one short of iLength because the return below compares the last character; an
  // iLength of 0 therefore still compares the first one.
  while (i < iLength - 1 && pszString1[i] != '\0' && pszString2[i] != '\0' &&
         ((static_cast<unsigned char>(pszString1[i]) ^ static_cast<unsigned char>(pszString2[i])) & ~0x20u) == 0) {
    ++i;
  }
  // Bit 5 folds letter case and also turns a terminating zero into a blank: "All" against "All
  // Units Off" stops at index 3 and gives 0x20 - 0x20 = 0.
  return (static_cast<unsigned char>(pszString1[i]) | 0x20) - (static_cast<unsigned char>(pszString2[i]) | 0x20);
}

namespace {
bool IsSpace(char ch) { return ch == ' ' || (ch >= '\t' && ch <= '\r'); }
bool IsDigit(char ch) { return ch >= '0' && ch <= '9'; }
int HexValue(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}
}  // namespace

int ReadNumber(const char* psz) {
  if (psz == nullptr) return 0;
  while (IsSpace(*psz)) ++psz;
  bool negative = false;
  if (*psz == '+' || *psz == '-') negative = *psz++ == '-';
  // Accumulate as a negative value so INT_MIN is reachable without overflow.
  long long value = 0;
  for (; IsDigit(*psz); ++psz) {
    value = value * 10 - (*psz - '0');
    if (value < INT_MIN) value = static_cast<long long>(INT_MIN) - 1;  // saturated; keep reading digits
  }
  if (negative) return value < INT_MIN ? INT_MIN : static_cast<int>(value);
  return -value > INT_MAX ? INT_MAX : static_cast<int>(-value);
}

std::uint32_t ReadHexNumber(const char* psz, int iMaxDigits) {
  if (psz == nullptr) return 0;
  std::uint32_t value = 0;
  // The cap of 8 digits keeps the value within 32 bits, whatever iMaxDigits asks for.
  for (int i = 0; i < iMaxDigits && i < 8; ++i) {
    const int digit = HexValue(psz[i]);
    if (digit < 0) break;
    value = value * 16 + static_cast<std::uint32_t>(digit);
  }
  return value;
}

std::uint8_t ReadLeadingHexByte(std::string_view text) {
  text = text.substr(0, text.find('\0'));
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // "0x" counts as a prefix only when a digit follows it.
  if (i + 2 < text.size() && text[i] == '0' && (text[i + 1] | 0x20) == 'x' && HexValue(text[i + 2]) >= 0) i += 2;
  std::uint64_t value = 0;
  for (; i < text.size() && HexValue(text[i]) >= 0; ++i) {
    // The limit of 2^32 sticks, since further digits only bring the value back to it, so a long
    // number cannot wrap around into range.
    value = std::min<std::uint64_t>(value * 16 + static_cast<std::uint64_t>(HexValue(text[i])), 0x100000000ull);
  }
  if (value > 0xFFFFFFFFu) return 0xFF;  // out of range: all ones, whatever the sign
  // A minus sign wraps modulo 2^32: "-2" becomes 0xFFFFFFFE and returns 0xFE.
  const auto word = static_cast<std::uint32_t>(negative ? 0u - value : value);
  return static_cast<std::uint8_t>(word & 0xFFu);
}

RingText ReadRingText(std::string_view text) {
  if (text.find("Ring") == std::string_view::npos) return RingText::kNotRing;
  if (text == "Ring 1") return RingText::kEnable;
  if (text == "Ring 0") return RingText::kDisable;
  return RingText::kIgnored;
}

}  // namespace hestara
