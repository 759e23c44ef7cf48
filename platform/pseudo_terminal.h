#pragma once
// A byte line for a simulated device: a new pseudo-terminal pair (the device
// holds one side, a program opens the other, reached through a symbolic
// link) or an existing serial device. Both in raw mode.
#include <cstdint>
#include <memory>
#include <string>

namespace hestara::platform {

enum class LineIo {
  kOk,           // one byte moved
  kTimeout,      // nothing within the time given
  kInterrupted,  // Interrupt() ended the wait (the request is consumed)
  kFailed,       // the device failed or went away
};

class IByteLine {
 public:
  virtual ~IByteLine() = default;
  // Wait at most timeoutMs (negative: without limit) for one byte.
  virtual LineIo ReadByte(std::uint8_t& byte, int timeoutMs) = 0;
  virtual LineIo WriteByte(std::uint8_t byte, int timeoutMs) = 0;
  // The same to the microsecond (a 4800-baud byte lasts 2083 us, so a
  // simulated line cannot pace itself in whole milliseconds); the wait is
  // not stretched by the system's timer slack.
  virtual LineIo ReadByteWithin(std::uint8_t& byte, std::int64_t timeoutMicros) = 0;
  // Ends a waiting (or the next) ReadByte or WriteByte with kInterrupted. Any thread.
  virtual void Interrupt() = 0;
  // The path the other program opens: the pseudo-terminal's far side, or the device.
  virtual std::string PeerPath() const = 0;
};

// Creates a pseudo-terminal pair in raw mode and, when linkPath is not empty,
// makes linkPath a symbolic link to the far side (an existing symbolic link
// there is replaced; any other file there is an error). The link is removed
// when the object is destroyed. nullptr with a message on failure.
std::unique_ptr<IByteLine> CreatePseudoTerminal(const std::string& linkPath, std::string* error);

// Opens an existing serial device (raw, 4800 baud, 8N1). nullptr with a
// message on failure.
std::unique_ptr<IByteLine> AttachSerialDevice(const std::string& path, std::string* error);

}  // namespace hestara::platform
