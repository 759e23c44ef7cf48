#pragma once
// The frames between a device's users and its driver (docs/driver.md is the
// reference). Every number is an unsigned 32-bit little-endian value.
//
//   header:  u32 magic "HSD1" | u32 kind | u32 length of the payload
//   open (kind 2): no payload
//   control (kind 1): u32 code | u32 output size | input bytes
//   result (kind 0x80): u32 status | u32 returned count | returned bytes
//
// A connection is one handle: it carries any number of control frames, one
// at a time, each answered by one result frame. An open frame, sent first,
// asks whether the driver serves the handle: its result is kOk, or kRefused
// (the driver then closes the connection). A driver that refuses a handle
// says so with a kRefused result whatever the first frame was.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/frame.h"

namespace hestara::platform::posix::device_wire {

inline constexpr std::uint32_t kMagic = 0x31445348;  // bytes 'H' 'S' 'D' '1'
inline constexpr std::size_t kHeaderSize = frame::kHeaderSize;
inline constexpr std::uint32_t kControl = 1;
inline constexpr std::uint32_t kOpen = 2;
inline constexpr std::uint32_t kResult = 0x80;

enum class Status : std::uint32_t {
  kOk = 0,
  kFailed = 1,     // the driver refused the call
  kMalformed = 3,  // the frame was not understood and was dropped
  kRefused = 4,    // the driver serves no further handle now (it has as many as it can)
};

struct Control {
  std::uint32_t code = 0;
  std::uint32_t outputSize = 0;
  std::vector<std::uint8_t> input;
};

struct Result {
  Status status = Status::kFailed;
  std::vector<std::uint8_t> output;
};

// Largest payload a frame of the kind may carry; 0 for an unknown kind.
std::uint32_t MaxPayload(std::uint32_t kind);
// The same, nullopt for an unknown kind.
std::optional<std::uint32_t> KindLimit(std::uint32_t kind);

std::vector<std::uint8_t> EncodeControl(std::uint32_t code, std::span<const std::uint8_t> input,
                                        std::uint32_t outputSize);
std::vector<std::uint8_t> EncodeOpen();
std::vector<std::uint8_t> EncodeResult(Status status, std::span<const std::uint8_t> output);

inline constexpr frame::Rules kFrameRules{kMagic, &KindLimit};

// Collects one frame (frame.h) by the rules of this protocol.
class FrameReader : public frame::Reader {
 public:
  FrameReader() : frame::Reader(kFrameRules) {}
};

// nullopt with *error for a payload that does not fit its kind.
std::optional<Control> DecodeControl(std::uint32_t kind, std::span<const std::uint8_t> payload, std::string* error);
// nullopt for anything but a well-formed result of at most maxOutput bytes.
std::optional<Result> DecodeResult(std::uint32_t kind, std::span<const std::uint8_t> payload, std::size_t maxOutput);

}  // namespace hestara::platform::posix::device_wire
