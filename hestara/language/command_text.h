#pragma once
// The pieces of the command language that both bridges share: the keyword
// comparison and the reading of numbers that follow a word.
#include <cstdint>
#include <string_view>

namespace hestara {

// Compares the start of pszString1 with the keyword pszString2 over iLength
// characters. Zero when they match: letters match in either case, and a text
// that ends exactly where the keyword has a blank matches too ("All" matches
// "All Units Off"). Otherwise the difference of the two characters (each with
// bit 5 set) where the comparison stopped. A null text counts as empty.
int CheckStrings(const char* pszString1, const char* pszString2, int iLength);

// A decimal number: leading white space skipped, an optional sign, then digits
// up to the first character that is not one; no digits reads as 0. A value
// beyond the range of int is limited to INT_MIN or INT_MAX. Null reads as 0.
int ReadNumber(const char* psz);

// A hexadecimal number of at most iMaxDigits characters, read from psz as it
// is (no blanks skipped); reading stops at the first character that is not a
// hex digit. No digits reads as 0.
std::uint32_t ReadHexNumber(const char* psz, int iMaxDigits);

// The port index of a port-change text: its leading hexadecimal number as
// the C library reads one (blanks, a sign and "0x" allowed, as many digits as
// follow; a value beyond 32 bits counts as all ones), taken to 8 bits. The
// text ends at its first zero byte or its end; no number reads as 0.
std::uint8_t ReadLeadingHexByte(std::string_view text);

// The ring download's texts, tested on a client's command text before it is
// translated: a text with "Ring" anywhere (case-sensitive) is never
// translated; exactly "Ring 1" enables the ring signal, exactly "Ring 0"
// disables it, any other such text does nothing.
enum class RingText {
  kNotRing,  // translate the text
  kIgnored,  // neither translated nor sent
  kEnable,
  kDisable,
};
RingText ReadRingText(std::string_view text);

}  // namespace hestara
