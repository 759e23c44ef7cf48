#pragma once
// The frames between a device's users and its driver (docs/driver.md is the
// reference). Every number is an unsigned 32-bit little-endian value.
//
//   header:  u32 magic "HSD1" | u32 kind | u32 length of the payload
//   control (kind 1): u32 code | u32 output size | input bytes
//   result (kind 0x80): u32 status | u32 returned count | returned bytes
//
// A connection is one handle: it carries any number of control frames, one
// at a time, each answered by one result frame.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace hestara::platform::posix::device_wire {

inline constexpr std::uint32_t kMagic = 0x31445348;  // bytes 'H' 'S' 'D' '1'
inline constexpr std::size_t kHeaderSize = 12;
inline constexpr std::uint32_t kControl = 1;
inline constexpr std::uint32_t kResult = 0x80;

enum class Status : std::uint32_t {
  kOk = 0,
  kFailed = 1,     // the driver refused the call
  kMalformed = 3,  // the frame was not understood and was dropped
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

std::vector<std::uint8_t> EncodeControl(std::uint32_t code, std::span<const std::uint8_t> input,
                                        std::uint32_t outputSize);
std::vector<std::uint8_t> EncodeResult(Status status, std::span<const std::uint8_t> output);

// Collects one frame; refuses a wrong magic, an unknown kind or an oversized
// length as soon as the header is there, before any payload is read.
class FrameReader {
 public:
  enum class State { kNeedMore, kComplete, kBad };
  State Feed(std::span<const std::uint8_t> bytes, std::size_t* used);
  std::size_t Wanted() const;
  std::uint32_t kind() const { return kind_; }
  std::span<const std::uint8_t> payload() const { return payload_; }
  const std::string& error() const { return error_; }
  bool Started() const { return headerHave_ > 0; }

 private:
  State Fail(std::string why);
  State state_ = State::kNeedMore;
  std::uint8_t header_[kHeaderSize] = {};
  std::size_t headerHave_ = 0;
  std::uint32_t kind_ = 0;
  std::uint32_t length_ = 0;
  std::vector<std::uint8_t> payload_;
  std::string error_;
};

// nullopt with *error for a payload that does not fit its kind.
std::optional<Control> DecodeControl(std::uint32_t kind, std::span<const std::uint8_t> payload, std::string* error);
// nullopt for anything but a well-formed result of at most maxOutput bytes.
std::optional<Result> DecodeResult(std::uint32_t kind, std::span<const std::uint8_t> payload, std::size_t maxOutput);

}  // namespace hestara::platform::posix::device_wire
