#pragma once
// Registered message numbers, shared by every process of the user through a
// table file in the runtime directory ("messages.tbl", docs/protocol.md):
// one line per name, "<4 hex digits> <name>", appended under an exclusive
// lock of the file, so two processes registering at once agree.
#include <cstdint>
#include <string>
#include <string_view>

namespace hestara::platform::posix {

inline constexpr const char* kMessageTableName = "messages.tbl";

// The number of name (0xC000..0xFFFF), registered when new; 0 and *error
// when the name is empty, longer than kMaxMessageName or holds a byte outside
// 0x20..0x7E, when the table is full, or the file cannot be used.
std::uint32_t RegisterMessageName(const std::string& dir, std::string_view name, std::string* error);
// The name registered for the number as it was first registered; empty when none.
std::string RegisteredMessageName(const std::string& dir, std::uint32_t message);

}  // namespace hestara::platform::posix
