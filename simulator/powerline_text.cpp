/*
 * Turns one typed command into the frames it puts on the line, in a single left-to-right pass: the
 * address list, then an optional function with its value, then the frames. The readers share one
 * cursor and move it past what they accept, so their order is the grammar. Text left over after
 * the function is an error. The value of a function ends up in dims, or in data and command for
 * Extended Code, before frames are built.
 */
#include "simulator/powerline_text.h"

#include <cctype>
#include <optional>
#include <utility>

#include "hestara/protocol/codes.h"

namespace rv22t {

namespace {

using hestara::FindLetterCode;

// Peek gives '\0' at the end, which matches no letter, digit, comma or blank, so callers can
// compare it without asking AtEnd first.
struct Cursor {
  std::string_view s;
  std::size_t p = 0;
  void SkipBlanks() {
    while (p < s.size() && (s[p] == ' ' || s[p] == '\t')) ++p;
  }
  bool AtEnd() const { return p >= s.size(); }
  char Peek() const { return AtEnd() ? '\0' : s[p]; }
};

// toupper is undefined for negative values, which a plain char above 0x7F can be, hence the
// unsigned char.
char Upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// One digit too many fails instead of ending the number, so "123" with maxDigits 2 is an error and
// not 12. The limit also keeps value far from overflow. After a failure the cursor stays where
// reading stopped.
std::optional<int> ReadNumber(Cursor& c, int maxDigits) {
  c.SkipBlanks();
  int value = 0;
  int digits = 0;
  while (!c.AtEnd() && IsDigit(c.Peek())) {
    if (++digits > maxDigits) return std::nullopt;
    value = value * 10 + (c.Peek() - '0');
    ++c.p;
  }
  if (digits == 0) return std::nullopt;
  return value;
}

// The function name at the cursor: the longest of the sixteen names that
// matches, followed by a blank or the end.
std::optional<std::uint8_t> ReadFunction(Cursor& c) {
  std::optional<std::uint8_t> best;
  std::size_t bestLength = 0;
  for (std::uint8_t code = 0; code < 16; ++code) {
    const auto name = hestara::FunctionName(code);
    if (c.s.size() - c.p < name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < name.size() && same; ++i) same = Upper(c.s[c.p + i]) == Upper(name[i]);
    if (!same) continue;
    const std::size_t end = c.p + name.size();
    // Without this a name would also match the start of a longer word, as "On" in "Once".
    if (end < c.s.size() && c.s[end] != ' ' && c.s[end] != '\t') continue;
    if (name.size() > bestLength) {
      best = code;
      bestLength = name.size();
    }
  }
  if (best) c.p += bestLength;
  return best;
}

struct Address {
  std::uint8_t house;  // 4-bit code
  std::optional<std::uint8_t> unit;  // 4-bit code; none for a house letter alone
};

}  // namespace

PowerlineText ParsePowerlineText(std::string_view text) {
  PowerlineText result;
  Cursor c{text};
  std::vector<Address> addresses;
  // Frames already built are dropped, so an error never comes with half a command.
  auto fail = [&](std::string message) {
    result.frames.clear();
    result.error = std::move(message);
    return result;
  };

  // The address list: letters A..P, each with a unit 1..16, separated by
  // commas; a letter alone names only the house of a function.
  for (;;) {
    c.SkipBlanks();
    const char letter = Upper(c.Peek());
    if (letter < 'A' || letter > 'P') return fail("expected a house letter A..P");
    ++c.p;
    Address a{FindLetterCode(letter), std::nullopt};
    // The digit must touch the letter. In "A 1" the A stands alone, and the 1 is later refused as
    // an unknown function.
    if (IsDigit(c.Peek())) {
      auto unit = ReadNumber(c, 2);
      if (!unit || *unit < 1 || *unit > 16) return fail("unit must be 1..16");
      a.unit = hestara::CodeOfIndex(static_cast<unsigned>(*unit - 1));
    } else if (!c.AtEnd() && c.Peek() != ' ' && c.Peek() != '\t') {
      return fail("expected a house letter A..P");
    }
    addresses.push_back(a);
    c.SkipBlanks();
    if (c.Peek() != ',') break;
    ++c.p;
  }
  // This waits for the whole list, because a lone letter is only wrong once a second entry exists:
  // "A On" passes, "A,B1 On" does not.
  for (const auto& a : addresses) {
    if (!a.unit && addresses.size() > 1) return fail("a house letter alone cannot be part of a list");
  }

  c.SkipBlanks();
  std::optional<std::uint8_t> function;
  std::uint8_t dims = 0, data = 0, command = 0;
  if (!c.AtEnd()) {
    function = ReadFunction(c);
    if (!function) return fail("unknown function");
    const auto f = *function;
    if (f == hestara::kFnDim || f == hestara::kFnBright) {
      auto percent = ReadNumber(c, 3);
      if (!percent || *percent > 100) return fail("Dim and Bright need a percent 0..100");
      // The sign must follow the number directly; in "40 %" it is left over and rejected below.
      if (c.Peek() == '%') ++c.p;
      dims = StepsOfPercent(*percent);
    } else if (f == hestara::kFnExtendedCode) {
      c.SkipBlanks();
      int value = 0, digits = 0;
      // "1F37" gives data 1F and command 37; "37" alone gives data 0. A fifth digit stays unread
      // and fails as unexpected text.
      while (!c.AtEnd() && std::isxdigit(static_cast<unsigned char>(c.Peek())) && digits < 4) {
        const char d = Upper(c.Peek());
        value = value * 16 + (IsDigit(d) ? d - '0' : d - 'A' + 10);
        ++digits;
        ++c.p;
      }
      if (digits == 0) return fail("Extended Code needs hex digits: data and command");
      data = static_cast<std::uint8_t>(value >> 8);
      command = static_cast<std::uint8_t>(value & 0xFF);
    } else if (f == hestara::kFnPresetDim0 || f == hestara::kFnPresetDim1) {
      auto value = ReadNumber(c, 2);
      if (!value || *value > 31) return fail("Preset Dim needs a value 0..31");
      dims = static_cast<std::uint8_t>(*value);
    }
    c.SkipBlanks();
    if (!c.AtEnd()) return fail("unexpected text after the function");
  }
  if (!function && !addresses.front().unit) return fail("a house letter needs a function");

  // An extended frame carries its own unit, so no address frames precede it and each listed
  // address gets one frame.
  if (function && *function == hestara::kFnExtendedCode) {
    for (const auto& a : addresses) {
      if (!a.unit) return fail("Extended Code needs an address with a unit");
      result.frames.push_back(Frame::Extended(a.house, *a.unit, data, command));
    }
    return result;
  }

  // Addresses grouped by house in order of appearance, each group followed
  // by the function for its house.
  std::vector<std::uint8_t> houses;
  // "A1,B2,A3 Off" becomes A1, A3, A Off, B2, B Off.
  for (const auto& a : addresses) {
    bool seen = false;
    for (auto h : houses) seen = seen || h == a.house;
    if (!seen) houses.push_back(a.house);
  }
  for (auto h : houses) {
    for (const auto& a : addresses) {
      if (a.house == h && a.unit) result.frames.push_back(Frame::Address(h, *a.unit));
    }
    if (!function) continue;
    if (*function == hestara::kFnPresetDim0 || *function == hestara::kFnPresetDim1) {
      // The preset level travels in the house nibble (bits reversed) and
      // bit 0 of the function code.
      const std::uint8_t low = dims & 0x0F;
      // Value 19 is binary 10011: the low bits 0011 reverse to 1100, nibble 12, and the top bit 1
      // goes into the function code. The value alone picks that code, whichever of the two preset
      // functions was named.
      const auto nibble = static_cast<std::uint8_t>((low & 1) << 3 | (low & 2) << 1 | (low & 4) >> 1 | (low & 8) >> 3);
      result.frames.push_back(
          Frame::Function(nibble, static_cast<std::uint8_t>(hestara::kFnPresetDim0 | (dims >> 4))));
    } else {
      result.frames.push_back(Frame::Function(h, *function, dims));
    }
  }
  return result;
}

}  // namespace rv22t
