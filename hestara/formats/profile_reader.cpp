/*
 * Parses a profile text once into sections and their entries, then answers lookups from that copy.
 * The constructor walks the text line by line and attaches each key to the section opened last;
 * GetString searches in file order, which is what makes the first match win. Names and values are
 * copied into strings, so the text passed in need not outlive the reader. Nothing changes the
 * sections after construction.
 */
#include "hestara/formats/profile_reader.h"

#include <algorithm>

namespace hestara {

namespace {

// Counting the carriage return as a blank lets Trim remove it from CR LF lines.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Lower(x) == Lower(y); });
}

// Only a matching pair is removed; a lone quote stays. Callers trim first, so blanks inside the
// quotes survive: " a " in quotes keeps both of its spaces.
std::string_view Unquote(std::string_view value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
    value.remove_prefix(1);
    value.remove_suffix(1);
  }
  return value;
}

}  // namespace

ProfileReader::ProfileReader(std::string_view text) {
  if (auto nul = text.find('\0'); nul != std::string_view::npos) text = text.substr(0, nul);
  bool inSection = false;  // keys before the first section belong to none
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = Trim(text.substr(0, end));
    // Without a final line break the rest becomes empty, which ends the loop after this line.
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[') {
      const auto close = line.find(']');
      if (close == std::string_view::npos) {
        inSection = false;  // a broken header: its keys belong to no section
        continue;
      }
      // Text after the closing bracket is ignored. A repeated name gets its own section here,
      // which FindSection never reaches.
      sections_.push_back({std::string(Trim(line.substr(1, close - 1))), {}});
      inSection = true;
      continue;
    }
    if (!inSection) continue;
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = Trim(line.substr(0, eq));
    if (key.empty()) continue;
    // The split is at the first "=", so later ones belong to the value.
    sections_.back().entries.push_back({std::string(key), std::string(Unquote(Trim(line.substr(eq + 1))))});
  }
}

const ProfileReader::Section* ProfileReader::FindSection(std::string_view name) const {
  for (const Section& s : sections_) {
    if (SameName(s.name, name)) return &s;
  }
  return nullptr;
}

std::string ProfileReader::GetString(std::string_view section, std::string_view key,
                                     std::string_view defaultValue, std::size_t size) const {
  std::string_view value = defaultValue;
  if (const Section* s = FindSection(Trim(section)); s != nullptr) {
    const std::string_view wanted = Trim(key);
    // A key that is present but empty returns "", not the default.
    for (const Entry& e : s->entries) {
      if (SameName(e.key, wanted)) {
        value = e.value;
        break;
      }
    }
  }
  if (size == 0) return {};
  // The size counts a terminator as a C buffer would: size 5 returns at most 4 characters. The
  // default is cut the same way.
  return std::string(value.substr(0, std::min(value.size(), size - 1)));
}

}  // namespace hestara
