#pragma once
// The framing that every socket protocol of this platform shares: a 12-byte
// header of three unsigned 32-bit little-endian values and the payload.
//
//   header:  u32 magic | u32 kind | u32 length of the payload
//
// Each protocol (wire.h for window endpoints, device_wire.h for devices)
// names its magic and its kinds with the largest payload of each.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace hestara::platform::posix::frame {

inline constexpr std::size_t kHeaderSize = 12;

void Put32(std::vector<std::uint8_t>& out, std::uint32_t v);
std::uint32_t Get32(std::span<const std::uint8_t> in, std::size_t at);
// The header of a frame, with room reserved for its payload.
std::vector<std::uint8_t> Begin(std::uint32_t magic, std::uint32_t kind, std::size_t payloadSize);

// What a reader checks in a header: the protocol's magic, and the largest
// payload of a kind (nullopt: not a kind of the protocol).
struct Rules {
  std::uint32_t magic;
  std::optional<std::uint32_t> (*limit)(std::uint32_t kind);
};

// Collects the bytes of one frame as they arrive and checks the header as
// soon as it is complete, so a wrong magic, an unknown kind or an oversized
// frame is refused before its body is read.
class Reader {
 public:
  enum class State { kNeedMore, kComplete, kBad };

  explicit Reader(const Rules& rules) : rules_(&rules) {}
  // Takes what it needs of bytes; *used tells how many it took.
  State Feed(std::span<const std::uint8_t> bytes, std::size_t* used);
  State state() const { return state_; }
  // Why the frame is bad (for the trace).
  const std::string& error() const { return error_; }
  std::uint32_t kind() const { return kind_; }
  std::span<const std::uint8_t> payload() const { return payload_; }
  // Bytes still wanted (header first, then the payload).
  std::size_t Wanted() const;
  // The payload's length as the header gives it; 0 until the header is read.
  std::uint32_t DeclaredLength() const { return headerHave_ == kHeaderSize ? length_ : 0; }
  // Some of the frame has come.
  bool Started() const { return headerHave_ > 0; }

 private:
  State Fail(std::string why);
  const Rules* rules_;
  State state_ = State::kNeedMore;
  std::uint8_t header_[kHeaderSize] = {};
  std::size_t headerHave_ = 0;
  std::uint32_t kind_ = 0;
  std::uint32_t length_ = 0;
  std::vector<std::uint8_t> payload_;
  std::string error_;
};

}  // namespace hestara::platform::posix::frame
