#pragma once
// Where the command builders and the decoder write event-log entries.
#include <cstdint>

namespace hestara {

class IEventSink {
 public:
  virtual ~IEventSink() = default;
  // One entry: type 5 (address) or 6 (function), at most 4 bytes recorded.
  // Returns 1 when the entry was written, 0 otherwise.
  virtual int TimeStamp(std::uint8_t bFunction, const std::uint8_t* lpbMessage, std::uint8_t bNumBytes) = 0;
};

}  // namespace hestara
