// The pure parts of the page's address (ui_address.h), alike on every platform.
#include "platform/ui_address.h"

#include <charconv>

namespace hestara::platform {

std::string UiAddressFileName(std::string_view programName) { return std::string(programName) + "-ui.url"; }

namespace {

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool IsHostChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-';
}

}  // namespace

// Takes the text apart from the front, removing each part once it is checked, so the checks depend
// on their order. All that remains after "/?s=" must be secret: a trailing newline or a further
// parameter makes the whole address fail.
std::optional<UiAddressParts> ParseUiAddress(std::string_view text) {
  constexpr std::string_view kScheme = "http://";
  constexpr std::size_t kMinSecret = 16;
  constexpr std::size_t kMaxSecret = 128;
  if (text.substr(0, kScheme.size()) != kScheme) return std::nullopt;
  text.remove_prefix(kScheme.size());
  UiAddressParts parts;
  std::size_t hostEnd = 0;
  if (!text.empty() && text.front() == '[') {
    hostEnd = text.find(']');
    // hostEnd is the index of ']', so at least two characters must stand between the brackets:
    // "[::]" gives 3 and passes, "[:]" gives 2 and fails.
    if (hostEnd == std::string_view::npos || hostEnd < 3) return std::nullopt;
    for (char c : text.substr(1, hostEnd - 1)) {
      if (!IsHex(c) && c != ':') return std::nullopt;
    }
    ++hostEnd;
  } else {
    while (hostEnd < text.size() && IsHostChar(text[hostEnd])) ++hostEnd;
    if (hostEnd == 0) return std::nullopt;
  }
  parts.host = std::string(text.substr(0, hostEnd));
  text.remove_prefix(hostEnd);
  if (text.empty() || text.front() != ':') return std::nullopt;
  text.remove_prefix(1);
  const char* digits = text.data();
  // Counting goes on to a sixth digit so that "123456" is refused here by its length.
  std::size_t count = 0;
  while (count < text.size() && count < 6 && text[count] >= '0' && text[count] <= '9') ++count;
  if (count == 0 || count > 5) return std::nullopt;
  // The result needs no check: one to five digits are known to be there, and 99999 at most fits an
  // int.
  std::from_chars(digits, digits + count, parts.port);
  if (parts.port < 1 || parts.port > 65535) return std::nullopt;
  text.remove_prefix(count);
  constexpr std::string_view kQuery = "/?s=";
  if (text.substr(0, kQuery.size()) != kQuery) return std::nullopt;
  text.remove_prefix(kQuery.size());
  if (text.size() < kMinSecret || text.size() > kMaxSecret) return std::nullopt;
  for (char c : text) {
    if (!IsHex(c)) return std::nullopt;
  }
  parts.secret = std::string(text);
  return parts;
}

}  // namespace hestara::platform
