#pragma once
// Where the command builders and the decoder write event-log entries.
#include <cstdint>

namespace hestara {

// The entry types.
inline constexpr std::uint8_t kEntryAddress = 5;   // an address byte
inline constexpr std::uint8_t kEntryFunction = 6;  // a function byte and the bytes after it

class IEventSink {
 public:
  virtual ~IEventSink() = default;
  // One entry: kEntryAddress or kEntryFunction, at most 4 bytes recorded.
  // Returns 1 when the entry was written, 0 otherwise.
  virtual int TimeStamp(std::uint8_t bFunction, const std::uint8_t* lpbMessage, std::uint8_t bNumBytes) = 0;
};

}  // namespace hestara
