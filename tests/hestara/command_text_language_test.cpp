/*
 * Pins how command texts are compared and how numbers are read out of them. Keywords are matched
 * without regard to case and over a limited length, while the ring texts must match exactly. The
 * number readers take text straight from input, so the tables concentrate on null and empty text,
 * stray characters and values too large for the result.
 */
#include "hestara/language/command_text.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include <climits>

namespace hestara {
namespace {

// A result of 0 means a match. The end of the text counts as a blank: \"All\" therefore matches
// \"All Units Off\" at the blank after its first word, while \"Al\" compares a blank with 'l' and
// fails.
TEST(CheckStringsTest, KeywordComparison) {
  struct Case {
    const char* text;
    const char* keyword;
    int length;
    bool match;
  };
  const Case cases[] = {
      {"All Units Off", "All Units Off", 13, true},
      {"aLL uNITS oFF", "All Units Off", 13, true},
      {"All", "All Units Off", 13, true},  // the text ends where the keyword has a blank
      {"Al", "All Units Off", 13, false},
      {"All Lights Off", "All Lights On", 13, false},
      {"All Lights On", "All Units Off", 13, false},
      {"Offset", "Off", 3, true},  // only iLength characters count
      {"On", "Off", 3, false},
      {"Off", "On", 2, false},
      {"Dim50", "Dim", 3, true},
      {"Di", "Dim", 3, false},
      {"", "Dim", 3, false},
      {"Status Request", "Status On", 9, false},
      {"/h", "/H", 2, true},
      {"Delay 005", "Delay", 5, true},
      {"Dela", "Delay", 5, false},
      {"macro Evening", "Macro", 5, true},
      {nullptr, "On", 2, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text ? c.text : "(null)") + " / " + c.keyword);
    EXPECT_EQ(CheckStrings(c.text, c.keyword, c.length) == 0, c.match);
  }
}

// Both characters are folded to lower case before subtracting. Bright against Blink stops at the
// second character and gives 'r' - 'l'; an empty text gives blank minus 'o'.
TEST(CheckStringsTest, ResultIsTheDifferenceWhereItStopped) {
  EXPECT_EQ(CheckStrings("Dix", "Dim", 3), 'x' - 'm');
  EXPECT_EQ(CheckStrings("Bright", "Blink", 5), 'r' - 'l');
  EXPECT_EQ(CheckStrings("", "On", 2), 0x20 - 'o');
  // A length of 0 or 1 still compares the first character.
  EXPECT_EQ(CheckStrings("x", "y", 0), 'x' - 'y');
  // With length 1 the differing second characters are not reached.
  EXPECT_EQ(CheckStrings("Xz", "xq", 1), 0);
}

// Leading white space is skipped and reading stops at the first character that is not a digit. A
// sign must stand directly before the digits, so \"- 5\" gives 0. Values beyond the int range stop
// at INT_MAX or INT_MIN instead of wrapping.
TEST(NumberReadingTest, Decimal) {
  struct Case {
    const char* text;
    int value;
  };
  const Case cases[] = {
      {"42", 42},
      {"  42 On", 42},
      {"\t9", 9},
      {"050%", 50},
      {"-7", -7},
      {"+5", 5},
      {"- 5", 0},
      {"abc", 0},
      {"", 0},
      {nullptr, 0},
      {"2147483647", INT_MAX},
      {"-2147483648", INT_MIN},
      {"99999999999999999999", INT_MAX},
      {"-99999999999999999999", INT_MIN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(null)");
    EXPECT_EQ(ReadNumber(c.text), c.value);
  }
}

// The digit count is an upper limit: \"12345\" with 4 gives 0x1234. Neither blanks nor a 0x prefix
// are skipped, so \"0x12\" ends at the x and gives 0.
TEST(NumberReadingTest, Hexadecimal) {
  struct Case {
    const char* text;
    int digits;
    std::uint32_t value;
  };
  const Case cases[] = {
      {"023b", 4, 0x023B}, {"31", 4, 0x31},   {"1F31", 4, 0x1F31}, {"12345", 4, 0x1234}, {"aBc", 4, 0xABC},
      {"0x12", 4, 0},      {"zz", 4, 0},      {"", 4, 0},          {" 12", 4, 0},        {"ffff", 2, 0xFF},
      {nullptr, 4, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(null)");
    EXPECT_EQ(ReadHexNumber(c.text, c.digits), c.value);
  }
}

// The port index of a port-change text, read as the C library reads a
// hexadecimal number, to 8 bits.
TEST(NumberReadingTest, LeadingHexByteOfAPortText) {
  struct Case {
    std::string_view text;
    std::uint8_t value;
  };
  // \"COM3\" gives 0x0C because C is a hexadecimal digit and O ends the number. Overflow saturates
  // before the cut to 8 bits, so \"100000000\" gives 0xFF and not 0, whereas \"1234\" simply keeps
  // its low byte 0x34.
  const Case cases[] = {
      {"2", 2},          {"a COM10", 0x0A},      {" \t3x", 3},       {"0x1f", 0x1F},    {"0x", 0},
      {"0xg", 0},        {"COM3", 0x0C}, {"zz", 0},          {"", 0},             {"+4", 4},         {"-1", 0xFF},
      {"-2", 0xFE},      {"1234", 0x34},         {"fffffffff", 0xFF}, {"-fffffffff", 0xFF},
      {"100000000", 0xFF}, {std::string_view("5\0" "7", 3), 5},  // ends at the zero byte
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(ReadLeadingHexByte(c.text), c.value);
  }
}

// The ring texts, before translation (the client handler's ring download).
TEST(RingTextTest, OnlyTheExactTextsSwitchTheRing) {
  struct Case {
    const char* text;
    RingText ring;
  };
  // The word counts even inside another one: \"A1 Ringer\" is ignored rather than passed on as an
  // ordinary command. The case of the letters matters, so \"ring 1\" is not a ring text.
  for (const auto& c : {Case{"Ring 1", RingText::kEnable}, Case{"Ring 0", RingText::kDisable},
                        Case{"Ring 2", RingText::kIgnored}, Case{"A1 Ringer", RingText::kIgnored},
                        Case{"Ring 1 ", RingText::kIgnored}, Case{"ring 1", RingText::kNotRing},
                        Case{"A1 On", RingText::kNotRing}, Case{"", RingText::kNotRing}}) {
    EXPECT_EQ(ReadRingText(c.text), c.ring) << c.text;
  }
}

}  // namespace
}  // namespace hestara
