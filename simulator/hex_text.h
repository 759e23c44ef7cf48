#pragma once
// Bytes as upper-case hex text for trace notes: "6A", "04 66".
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace rv22t {

inline std::string Hex2(std::uint8_t b) {
  char buf[4];
  std::snprintf(buf, sizeof buf, "%02X", b);
  return buf;
}

inline std::string HexList(const std::vector<std::uint8_t>& bytes) {
  std::string s;
  for (auto b : bytes) {
    if (!s.empty()) s += ' ';
    s += Hex2(b);
  }
  return s;
}

// Lower-case digits without blanks, as the state and memory views show bytes.
inline std::string HexDigits(const std::vector<std::uint8_t>& bytes) {
  std::string s;
  char buf[4];
  for (auto b : bytes) {
    std::snprintf(buf, sizeof buf, "%02x", b);
    s += buf;
  }
  return s;
}

}  // namespace rv22t
