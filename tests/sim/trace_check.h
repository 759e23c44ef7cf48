#pragma once
// The exact forms of a line-trace line:
//   "<seconds> PC <XX>", "<seconds> IF <XX>"  (six decimals, upper-case hex)
//   "# <seconds> <text>"
#include <cctype>
#include <string>

namespace rv22t::testing {

// Skips "<digits>.<six digits>" from pos; false when it is not there.
inline bool SkipSeconds(const std::string& s, std::size_t& pos) {
  const auto start = pos;
  while (pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos]))) ++pos;
  if (pos == start || pos >= s.size() || s[pos] != '.') return false;
  ++pos;
  for (int i = 0; i < 6; ++i, ++pos) {
    if (pos >= s.size() || !std::isdigit(static_cast<unsigned char>(s[pos]))) return false;
  }
  return true;
}

inline bool IsByteTraceLine(const std::string& s) {
  std::size_t pos = 0;
  if (!SkipSeconds(s, pos)) return false;
  const auto rest = s.substr(pos);
  if (rest.size() != 6 || (rest.compare(0, 4, " PC ") != 0 && rest.compare(0, 4, " IF ") != 0)) return false;
  for (char c : rest.substr(4)) {
    if (!std::isdigit(static_cast<unsigned char>(c)) && (c < 'A' || c > 'F')) return false;
  }
  return true;
}

inline bool IsNoteTraceLine(const std::string& s) {
  std::size_t pos = 2;
  return s.rfind("# ", 0) == 0 && SkipSeconds(s, pos) && pos + 1 < s.size() && s[pos] == ' ';
}

}  // namespace rv22t::testing
