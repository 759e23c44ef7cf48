#pragma once
// Registered messages: a message number per name, the same (without regard
// to case) in every process of the user. Any thread.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace hestara::platform {

inline constexpr std::uint32_t kFirstRegisteredMessage = 0xC000;
inline constexpr std::uint32_t kLastRegisteredMessage = 0xFFFF;
// The longest name a message may be registered under.
inline constexpr std::size_t kMaxMessageName = 255;

class IMessageRegistry {
 public:
  virtual ~IMessageRegistry() = default;
  // The number of the message registered under name (created on first use),
  // kFirstRegisteredMessage..kLastRegisteredMessage; 0 when it cannot be
  // registered (an empty, overlong or unprintable name, a full table, no
  // runtime directory).
  virtual std::uint32_t RegisterMessage(std::string_view name) = 0;
  // The name a registered message number stands for; empty when none.
  virtual std::string RegisteredMessageName(std::uint32_t message) = 0;
};

}  // namespace hestara::platform
