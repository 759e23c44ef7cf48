/*
 * Checks how ProfileReader parses INI-style text held in memory and how GetString looks up a
 * section and key in it. Fixed tables cover the ordinary rules, then the defaults and size limits,
 * and then malformed, very large and random text. Each lookup passes a default and a size, and the
 * answer is cut to size - 1 characters wherever it came from.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "hestara/formats/profile_reader.h"

namespace hestara {
namespace {

// Mixes CRLF and LF line ends and stops without a line end, so the last value must be ended by the
// end of the text. Each odd line backs a row of the Rules table; changing one means changing its
// row too.
constexpr std::string_view kFile =
    "; the suite's macros\r\n"
    "Command00=before any section\r\n"
    "[Evening]\r\n"
    "Type = PC \r\n"
    "command00=A1 On ; not a comment\r\n"
    "Command00=second of the same key\r\n"
    "Command01=\"A2 Off\"\r\n"
    "Command02='A3 On\r\n"
    "Command03=\r\n"
    "just text\r\n"
    "=no key\r\n"
    "[  Spaced Name  ]\n"
    "Key=v\n"
    "[EVENING]\n"
    "Command04=second section of the same name\n"
    "[Broken\n"
    "Command05=under a broken header\n"
    "[Last]\n"
    "Command00=truncated at the end wit";

TEST(ProfileReaderTest, Rules) {
  const ProfileReader profile(kFile);
  struct {
    const char* section;
    const char* key;
    // Counts room for a terminator, as a C buffer size would: 6 leaves five characters, "A1 On".
    // Sizes 1 and 0 both give an empty string, not the default, when the key exists.
    std::size_t size;
    const char* expected;
  } cases[] = {
      {"Evening", "Type", 10, "PC"},                      // blanks around names and values go
      {"evening", "TYPE", 10, "PC"},                      // names in either case
      {"Evening", "Command00", 100, "A1 On ; not a comment"},  // the first key counts; ";" stays
      {"Evening", "Command01", 100, "A2 Off"},            // one pair of quotes goes
      {"Evening", "Command02", 100, "'A3 On"},            // an unmatched quote stays
      {"Evening", "Command03", 100, ""},                  // empty, not missing
      {"Evening", "Command04", 100, "null"},              // the first section of a name counts
      {"Evening", "just text", 100, "null"},
      {"Spaced Name", "Key", 100, "v"},
      {"Broken", "Command05", 100, "null"},
      {"Last", "Command00", 100, "truncated at the end wit"},
      {"Missing", "Type", 10, "null"},
      {"Evening", "Missing", 100, "null"},
      {"Evening", "Command00", 6, "A1 On"},               // at most size - 1 characters
      {"Evening", "Command00", 1, ""},
      {"Evening", "Command00", 0, ""},
  };
  for (const auto& c : cases) {
    // The default "null" tells a missing key from one that is present but empty, which reads as
    // "".
    EXPECT_EQ(profile.GetString(c.section, c.key, "null", c.size), c.expected) << c.section << "/" << c.key;
  }
}

TEST(ProfileReaderTest, DefaultsAndReadSizes) {
  // A reader built without text acts like a missing file, so lookups fall through to the default.
  const ProfileReader missingFile;
  EXPECT_EQ(missingFile.GetString("A1", "Type", "Download", 10), "Download");
  const ProfileReader profile("[A1]\nType=DownloadXY\nCommand00=" + std::string(150, 'x') + "\n");
  EXPECT_EQ(profile.GetString("A1", "Type", "Download", 10), "DownloadX");
  EXPECT_EQ(profile.GetString("A1", "Command00", "null", 100), std::string(99, 'x'));
  // The default is cut like a stored value: size 10 keeps the nine characters of "a default".
  EXPECT_EQ(profile.GetString("A1", "Command01", "a default longer than it may be", 10), "a default");
}

TEST(ProfileReaderTest, HostileText) {
  struct {
    const char* name;
    // A std::string rather than a C string, so that a row can carry an embedded NUL; that row
    // passes its length of 16, or the constructor would stop at the NUL itself.
    std::string text;
    const char* expected;  // [A] K, size 100, default "d"
  } cases[] = {
      {"empty", "", "d"},
      {"only a bracket", "[", "d"},
      {"unterminated header", "[A", "d"},
      {"header without name", "[]\nK=x\n", "d"},
      {"NUL ends the text", std::string("[A]\nK=ab\0cd\nL=1\n", 16), "ab"},
      {"huge line", "[A]\nK=" + std::string(1 << 20, 'y') + "\n", nullptr},
      {"huge header", "[" + std::string(1 << 20, 'A') + "]\nK=x\n[A]\nK=z", "z"},
      {"CR only", "[A]\rK=x\r", "d"},  // one line: a header followed by text
      {"many sections", [] {
         // Puts 20000 other sections ahead of [A], so the lookup must get past all of them to its
         // match.
         std::string s;
         for (int i = 0; i < 20000; ++i) s += "[S" + std::to_string(i) + "]\nK=" + std::to_string(i) + "\n";
         return s + "[A]\nK=found\n";
       }(), "found"},
  };
  for (const auto& c : cases) {
    const ProfileReader profile(c.text);
    const std::string value = profile.GetString("A", "K", "d", 100);
    // A null expectation marks the huge line, whose value of 1048576 characters must come back as
    // 99.
    if (c.expected != nullptr) {
      EXPECT_EQ(value, c.expected) << c.name;
    } else {
      EXPECT_EQ(value, std::string(99, 'y')) << c.name;
    }
  }

  // The fixed seed gives the same 300 texts on each run, so a failure can be repeated. Only the
  // length limit is checked, as the right value of random text is not known here.
  std::mt19937 random(3);
  const std::string alphabet = "[]=;\"' \t\r\nAKak0\x01\xff";
  for (int round = 0; round < 300; ++round) {
    std::string text(random() % 400, ' ');
    for (auto& ch : text) ch = alphabet[random() % alphabet.size()];
    const ProfileReader profile(text);
    EXPECT_LE(profile.GetString("A", "K", "d", 10).size(), 9u);
  }
}

}  // namespace
}  // namespace hestara
