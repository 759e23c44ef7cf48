#pragma once
// The frames that window endpoints exchange (docs/protocol.md is the
// reference for clients in other languages). Every field is little-endian.
//
//   header:  u32 magic "HSW1" | u32 kind | u32 length of the payload
//   payload: as the kind says
//
// A connection carries one request frame and its one reply frame.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/frame.h"
#include "platform/window_system.h"

namespace hestara::platform::posix::wire {

inline constexpr std::uint32_t kMagic = 0x31575348;  // bytes 'H' 'S' 'W' '1'
inline constexpr std::size_t kHeaderSize = frame::kHeaderSize;
// Largest copy-data payload (cbData) an endpoint accepts.
inline constexpr std::uint32_t kMaxCopyData = 1024 * 1024;
// Largest class name and title.
inline constexpr std::uint32_t kMaxName = 4096;
// Largest payload of a kLines frame: a reply is written at once, so it stays
// well within a socket's buffer. Lines beyond it are left off, oldest first.
inline constexpr std::uint32_t kMaxLinesPayload = 64 * 1024;

enum class Kind : std::uint32_t {
  kQuery = 1,           // -> kInfo: who are you
  kCopyData = 2,        // to, from, code, cbData, bytes -> kReply (value = handler's reply)
  kSendCommand = 3,     // to, wParam, lParam -> kReply once handled
  kPostCommand = 4,     // to, wParam, lParam -> kReply once queued
  kPostClose = 5,       // to -> kReply once queued
  kPostTimeChange = 6,  // to -> kReply once queued
  kSendClose = 7,       // to -> kReply once handled
  kPostMessage = 8,     // to, message, wParam, lParam -> kReply once queued
  kScreenText = 9,      // to -> kLines once the window's loop has answered (kReply when it cannot)
  kReply = 0x80,        // status, value
  kInfo = 0x81,         // handle, class length, class, title length, title
  kLines = 0x82,        // count, then each line: length, bytes (oldest first)
};

enum class Status : std::uint32_t {
  kOk = 0,
  kNoWindow = 1,   // no such window at this endpoint (any more)
  kRefused = 2,    // the peer belongs to another user
  kMalformed = 3,  // the request frame was not understood and was dropped
};

// A new kind: its line above, its row in the table of kinds (wire.cpp, with
// its largest payload and whether it is a request), its encoder and decoder.

// Largest payload a frame of the kind may carry; 0 for an unknown kind.
std::uint32_t MaxPayload(std::uint32_t kind);
// The same, nullopt for an unknown kind (a query's payload is empty).
std::optional<std::uint32_t> KindLimit(std::uint32_t kind);

struct Request {
  Kind kind = Kind::kQuery;
  std::uint32_t to = 0;
  std::uint32_t from = 0;    // copy-data
  std::uint32_t code = 0;    // copy-data
  std::uint32_t message = 0;  // posted message
  std::uint32_t wParam = 0;  // commands, posted message
  std::uint32_t lParam = 0;
  std::vector<std::uint8_t> data;  // copy-data bytes
};

struct Reply {
  Status status = Status::kOk;
  std::uint32_t value = 0;
};

struct Info {
  std::uint32_t handle = 0;
  std::string className;
  std::string title;
};

std::vector<std::uint8_t> EncodeQuery();
std::vector<std::uint8_t> EncodeCopyData(std::uint32_t to, std::uint32_t from, std::uint32_t code,
                                         std::span<const std::uint8_t> data);
std::vector<std::uint8_t> EncodeCommand(Kind kind, std::uint32_t to, std::uint32_t wParam,
                                        std::uint32_t lParam);
// text: at most kMaxPostedText bytes follow the four numbers (none: the plain message).
std::vector<std::uint8_t> EncodePostMessage(std::uint32_t to, std::uint32_t message, std::uint32_t wParam,
                                            std::uint32_t lParam, std::string_view text = {});
std::vector<std::uint8_t> EncodeNotice(Kind kind, std::uint32_t to);  // close, time change, sent close
std::vector<std::uint8_t> EncodeReply(Status status, std::uint32_t value);
std::vector<std::uint8_t> EncodeInfo(const Info& info);
// The newest lines that fit kMaxLinesPayload, oldest first.
std::vector<std::uint8_t> EncodeLines(const std::vector<std::string>& lines);

inline constexpr frame::Rules kFrameRules{kMagic, &KindLimit};

// Collects one frame (frame.h) by the rules of this protocol.
class FrameReader : public frame::Reader {
 public:
  FrameReader() : frame::Reader(kFrameRules) {}
};

// Decoders of complete frames; nullopt (and *error) for a payload that does
// not fit its kind.
std::optional<Request> DecodeRequest(std::uint32_t kind, std::span<const std::uint8_t> payload,
                                     std::string* error);
std::optional<Reply> DecodeReply(std::uint32_t kind, std::span<const std::uint8_t> payload);
std::optional<Info> DecodeInfo(std::uint32_t kind, std::span<const std::uint8_t> payload);
std::optional<std::vector<std::string>> DecodeLines(std::uint32_t kind, std::span<const std::uint8_t> payload);

}  // namespace hestara::platform::posix::wire
