#pragma once
// Reading a profile (INI-style) text as the suite's programs write it:
//
//   [Section]
//   Key=Value
//
// Section and key names compare without regard to case. The first section
// with a matching name and, in it, the first matching key count. Blanks and
// tabs around names and values are dropped, and one pair of matching quotes
// (single or double) around a whole value is removed; nothing else in a value
// is interpreted (a ";" inside a value stays). Lines whose first non-blank
// character is ";" are comments, lines without "=" inside a section are
// ignored, CR LF and LF both end a line, and a NUL byte ends the text.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace hestara {

class ProfileReader {
 public:
  ProfileReader() = default;  // a missing file: every key reads its default
  explicit ProfileReader(std::string_view text);

  // The value of the key, or the default when the section or the key is
  // missing; at most size - 1 characters either way (size 0 gives "").
  std::string GetString(std::string_view section, std::string_view key, std::string_view defaultValue,
                        std::size_t size) const;

 private:
  struct Entry {
    std::string key;
    std::string value;
  };
  struct Section {
    std::string name;
    std::vector<Entry> entries;
  };
  const Section* FindSection(std::string_view name) const;

  std::vector<Section> sections_;
};

}  // namespace hestara
