/*
 * Builds and reads the length-prefixed frames that carry device calls and their answers over a
 * byte stream. The encoders put a twelve-byte header and two fixed words before the data. On the
 * receiving side a FrameReader is fed whatever bytes arrive until it reports a complete frame, and
 * its kind and payload then go to the matching decoder. Length limits per kind are applied while
 * the header is read, and the decoders check the fields inside the payload.
 */
#include "platform/posix/device_wire.h"

#include <algorithm>
#include <cstring>

#include "platform/devices.h"

namespace hestara::platform::posix::device_wire {
namespace {

void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  // The lowest byte goes first whatever the host's byte order: 258 becomes 02 01 00 00.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// The caller must make sure that four bytes exist from at on. Each byte is widened before its
// shift, since a byte of 0x80 or more shifted by 24 would not fit a signed int.
std::uint32_t Get32(std::span<const std::uint8_t> in, std::size_t at) {
  return static_cast<std::uint32_t>(in[at]) | static_cast<std::uint32_t>(in[at + 1]) << 8 |
         static_cast<std::uint32_t>(in[at + 2]) << 16 | static_cast<std::uint32_t>(in[at + 3]) << 24;
}

std::vector<std::uint8_t> Frame(std::uint32_t kind, std::size_t payloadSize) {
  std::vector<std::uint8_t> out;
  out.reserve(kHeaderSize + payloadSize);
  Put32(out, kMagic);
  Put32(out, kind);
  Put32(out, static_cast<std::uint32_t>(payloadSize));
  return out;
}

}  // namespace

std::uint32_t MaxPayload(std::uint32_t kind) {
  // The 8 is for the two words that precede the data in both kinds.
  if (kind == kControl) return 8 + kMaxDeviceInput;
  if (kind == kResult) return 8 + kMaxDeviceOutput;
  return 0;
}

// Five input bytes give a payload of 13 and a frame of 25 bytes. The size limit is not checked
// here; a FrameReader refuses a longer frame.
std::vector<std::uint8_t> EncodeControl(std::uint32_t code, std::span<const std::uint8_t> input,
                                        std::uint32_t outputSize) {
  auto out = Frame(kControl, 8 + input.size());
  Put32(out, code);
  Put32(out, outputSize);
  out.insert(out.end(), input.begin(), input.end());
  return out;
}

std::vector<std::uint8_t> EncodeResult(Status status, std::span<const std::uint8_t> output) {
  auto out = Frame(kResult, 8 + output.size());
  Put32(out, static_cast<std::uint32_t>(status));
  Put32(out, static_cast<std::uint32_t>(output.size()));
  out.insert(out.end(), output.begin(), output.end());
  return out;
}

// A failed reader stays failed: Feed then takes no bytes and Wanted returns 0.
FrameReader::State FrameReader::Fail(std::string why) {
  error_ = std::move(why);
  return state_ = State::kBad;
}

std::size_t FrameReader::Wanted() const {
  if (state_ != State::kNeedMore) return 0;
  if (headerHave_ < kHeaderSize) return kHeaderSize - headerHave_;
  return length_ - payload_.size();
}

FrameReader::State FrameReader::Feed(std::span<const std::uint8_t> bytes, std::size_t* used) {
  *used = 0;
  // A finished reader consumes nothing more, so each frame needs a new reader.
  if (state_ != State::kNeedMore) return state_;
  if (headerHave_ < kHeaderSize) {
    const std::size_t n = std::min(kHeaderSize - headerHave_, bytes.size());
    if (n > 0) std::memcpy(header_ + headerHave_, bytes.data(), n);
    headerHave_ += n;
    *used += n;
    bytes = bytes.subspan(n);
    if (headerHave_ < kHeaderSize) return state_;
    const std::span<const std::uint8_t> h(header_, kHeaderSize);
    if (Get32(h, 0) != kMagic) return Fail("bad magic");
    kind_ = Get32(h, 4);
    length_ = Get32(h, 8);
    // A limit of 0 doubles as the sign of an unknown kind.
    if (MaxPayload(kind_) == 0) return Fail("unknown kind " + std::to_string(kind_));
    if (length_ > MaxPayload(kind_)) {
      return Fail("payload of " + std::to_string(length_) + " bytes is too large for kind " + std::to_string(kind_));
    }
    // Reserved only after the limit check, so a peer's length field cannot ask for more than the
    // kind allows.
    payload_.reserve(length_);
  }
  // Bytes left over after the header go straight into the payload. Whatever lies beyond the frame
  // is not taken, and *used tells the caller where it starts. A length of 0 completes the frame at
  // once.
  const std::size_t n = std::min<std::size_t>(length_ - payload_.size(), bytes.size());
  payload_.insert(payload_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
  *used += n;
  if (payload_.size() == length_) state_ = State::kComplete;
  return state_;
}

std::optional<Control> DecodeControl(std::uint32_t kind, std::span<const std::uint8_t> payload, std::string* error) {
  auto fail = [&](const char* why) -> std::optional<Control> {
    if (error) *error = why;
    return std::nullopt;
  };
  if (kind != kControl) return fail("not a control frame");
  if (payload.size() < 8) return fail("short control frame");
  Control c;
  c.code = Get32(payload, 0);
  c.outputSize = Get32(payload, 4);
  // This size is only a number in the payload, so the frame's length limit does not bound it.
  if (c.outputSize > kMaxDeviceOutput) return fail("output size above the limit");
  c.input.assign(payload.begin() + 8, payload.end());
  return c;
}

std::optional<Result> DecodeResult(std::uint32_t kind, std::span<const std::uint8_t> payload, std::size_t maxOutput) {
  if (kind != kResult || payload.size() < 8) return std::nullopt;
  const std::uint32_t status = Get32(payload, 0);
  const std::uint32_t count = Get32(payload, 4);
  // Checked before the cast, so that Status holds one of its named values; 2, for example, is
  // refused.
  if (status != 0 && status != 1 && status != 3) return std::nullopt;
  // The count must match the bytes that came: a payload of 12 needs a count of 4. The size check
  // above keeps the subtraction from wrapping.
  if (count != payload.size() - 8 || count > maxOutput) return std::nullopt;
  Result r;
  r.status = static_cast<Status>(status);
  r.output.assign(payload.begin() + 8, payload.end());
  return r;
}

}  // namespace hestara::platform::posix::device_wire
