/*
 * Turns 32-bit numbers into little-endian bytes and back, and gathers one frame from a stream that
 * may arrive in pieces of any size. Feed fills the header, checks it against the protocol's rules,
 * then fills the payload. Once complete or bad, a reader stays so.
 */
#include "platform/frame.h"

#include <algorithm>
#include <cstring>

namespace hestara::platform::posix::frame {

void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// The caller guarantees that at + 4 bytes exist. Shifting byte by byte gives the same value
// whatever the machine's byte order.
std::uint32_t Get32(std::span<const std::uint8_t> in, std::size_t at) {
  return static_cast<std::uint32_t>(in[at]) | static_cast<std::uint32_t>(in[at + 1]) << 8 |
         static_cast<std::uint32_t>(in[at + 2]) << 16 | static_cast<std::uint32_t>(in[at + 3]) << 24;
}

std::vector<std::uint8_t> Begin(std::uint32_t magic, std::uint32_t kind, std::size_t payloadSize) {
  std::vector<std::uint8_t> out;
  out.reserve(kHeaderSize + payloadSize);
  Put32(out, magic);
  Put32(out, kind);
  Put32(out, static_cast<std::uint32_t>(payloadSize));
  return out;
}

Reader::State Reader::Fail(std::string why) {
  error_ = std::move(why);
  return state_ = State::kBad;
}

std::size_t Reader::Wanted() const {
  if (state_ != State::kNeedMore) return 0;
  if (headerHave_ < kHeaderSize) return kHeaderSize - headerHave_;
  return length_ - payload_.size();
}

Reader::State Reader::Feed(std::span<const std::uint8_t> bytes, std::size_t* used) {
  *used = 0;
  // A finished reader takes nothing and leaves *used at 0, so bytes of a following frame stay with
  // the caller.
  if (state_ != State::kNeedMore) return state_;
  if (headerHave_ < kHeaderSize) {
    const std::size_t n = std::min(kHeaderSize - headerHave_, bytes.size());
    if (n > 0) std::memcpy(header_ + headerHave_, bytes.data(), n);
    headerHave_ += n;
    *used += n;
    bytes = bytes.subspan(n);
    if (headerHave_ < kHeaderSize) return state_;
    const std::span<const std::uint8_t> h(header_, kHeaderSize);
    if (Get32(h, 0) != rules_->magic) return Fail("bad magic");
    kind_ = Get32(h, 4);
    length_ = Get32(h, 8);
    // The limit is applied before the reserve below, so a sender's length cannot ask for more
    // memory than its kind allows.
    const auto limit = rules_->limit(kind_);
    if (!limit) return Fail("unknown kind " + std::to_string(kind_));
    if (length_ > *limit) {
      return Fail("payload of " + std::to_string(length_) + " bytes is too large for kind " + std::to_string(kind_));
    }
    payload_.reserve(length_);
  }
  // With 10 bytes missing and 16 given, this takes 10. A zero-length payload takes none and
  // completes at once.
  const std::size_t n = std::min<std::size_t>(length_ - payload_.size(), bytes.size());
  payload_.insert(payload_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
  *used += n;
  if (payload_.size() == length_) state_ = State::kComplete;
  return state_;
}

}  // namespace hestara::platform::posix::frame
