// The profile-file reader ("zorv.mac") fed any text and asked for any
// section and key with any buffer size.
//
// Input: byte 0 is the size asked for (0 to 255), then the section name and
// the key name, each ended by a NUL byte, then the file's text. Inputs with
// fewer NULs ask for [Evening] Command00.
//
// Checked: at most size - 1 characters come back (none for size 0), and they
// are the first characters of what a large buffer gets; what comes back holds
// no line break and no NUL and is the default or lies in the text; a section
// appended after the text, whose name the text does not use, reads back
// exactly.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "hestara/formats/profile_reader.h"

namespace {

using namespace hestara::fuzz;

constexpr std::string_view kDefault = "null";
constexpr std::size_t kLarge = 1 << 20;

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool ContainsNoCase(std::string_view text, std::string_view word) {
  return std::search(text.begin(), text.end(), word.begin(), word.end(),
                     [](char a, char b) { return Lower(a) == Lower(b); }) != text.end();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t asked = data[0];
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string_view section = "Evening";
  std::string_view key = "Command00";
  if (const auto a = rest.find('\0'); a != std::string_view::npos) {
    if (const auto b = rest.find('\0', a + 1); b != std::string_view::npos) {
      section = rest.substr(0, a);
      key = rest.substr(a + 1, b - a - 1);
      rest.remove_prefix(b + 1);
    }
  }
  const std::string_view text = rest;

  const hestara::ProfileReader reader(text);
  const std::string value = reader.GetString(section, key, kDefault, asked);
  const std::string whole = reader.GetString(section, key, kDefault, kLarge);

  FUZZ_CHECK(asked == 0 ? value.empty() : value.size() <= asked - 1,
             std::to_string(value.size()) + " characters for size " + std::to_string(asked));
  FUZZ_CHECK(whole.compare(0, value.size(), value) == 0 && value.size() == std::min(whole.size(), asked ? asked - 1 : 0),
             "the short read is not the start of the long one");
  FUZZ_CHECK(whole.find('\n') == std::string::npos && whole.find('\0') == std::string::npos,
             "a line break or NUL in \"" + whole + "\"");
  FUZZ_CHECK(whole == kDefault || text.find(whole) != std::string_view::npos, "\"" + whole + "\" is not in the text");

  // A section of its own after the text (which ends at its first NUL) reads back.
  const std::string_view before = text.substr(0, std::min(text.find('\0'), text.size()));
  if (!ContainsNoCase(before, "fuzzsection")) {
    const std::string appended = std::string(before) + "\n[FuzzSection]\nFuzzKey=Fuzz Value\n";
    const hestara::ProfileReader more(appended);
    FUZZ_CHECK(more.GetString("fuzzsection", "FUZZKEY", kDefault, 100) == "Fuzz Value",
               "the appended section does not read back");
  }
  return 0;
}
