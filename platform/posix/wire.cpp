/*
 * Turns the messages between windows into framed bytes and back. Each encoder starts a frame with
 * Frame and appends its fields as 32-bit numbers and raw bytes; the matching decoder gets the kind
 * and the payload alone and must read the fields in the same order. The table of kinds sets the
 * payload limits and tells requests from answers. The decoders check lengths before they read and
 * refuse a payload whose size does not fit its fields. Nothing here keeps state between calls.
 */
#include "platform/posix/wire.h"

namespace hestara::platform::posix::wire {
namespace {

using frame::Get32;
using frame::Put32;

// The size is passed before the payload exists, so an encoder must append exactly payloadSize
// bytes afterwards.
std::vector<std::uint8_t> Frame(Kind kind, std::size_t payloadSize) {
  return frame::Begin(kMagic, static_cast<std::uint32_t>(kind), payloadSize);
}

// Every kind of the protocol, with the largest payload it may carry.
struct KindRow {
  Kind kind;
  std::uint32_t maxPayload;
  // True for the kinds DecodeRequest takes; the answers have decoders of their own.
  bool request;
};
// Limits count payload bytes: 4 per number, so a command with three numbers has 12, and kInfo has
// 12 for the handle and two lengths plus two names. A new kind needs a row here, and a new request
// also a case in DecodeRequest, or it is refused.
constexpr KindRow kKinds[] = {
    {Kind::kQuery, 0, true},
    {Kind::kCopyData, 16 + kMaxCopyData, true},
    {Kind::kSendCommand, 12, true},
    {Kind::kPostCommand, 12, true},
    {Kind::kPostClose, 4, true},
    {Kind::kPostTimeChange, 4, true},
    {Kind::kSendClose, 4, true},
    {Kind::kPostMessage, 16 + kMaxPostedText, true},  // the numbers and a text
    {Kind::kScreenText, 4, true},
    {Kind::kReply, 8, false},
    {Kind::kInfo, 12 + 2 * kMaxName, false},
    {Kind::kLines, kMaxLinesPayload, false},
};

// Null for a number outside the table, so callers can pass a kind straight from the wire.
const KindRow* FindKind(std::uint32_t kind) {
  for (const auto& row : kKinds) {
    if (static_cast<std::uint32_t>(row.kind) == kind) return &row;
  }
  return nullptr;
}

bool IsRequestKind(std::uint32_t kind) {
  const KindRow* row = FindKind(kind);
  return row && row->request;
}

}  // namespace

// Keeps an unknown kind (nullopt) apart from a known one without payload (0, as for kQuery);
// MaxPayload gives 0 for both.
std::optional<std::uint32_t> KindLimit(std::uint32_t kind) {
  const KindRow* row = FindKind(kind);
  if (!row) return std::nullopt;
  return row->maxPayload;
}

std::uint32_t MaxPayload(std::uint32_t kind) { return KindLimit(kind).value_or(0); }

std::vector<std::uint8_t> EncodeQuery() { return Frame(Kind::kQuery, 0); }

std::vector<std::uint8_t> EncodeCopyData(std::uint32_t to, std::uint32_t from, std::uint32_t code,
                                         std::span<const std::uint8_t> data) {
  auto out = Frame(Kind::kCopyData, 16 + data.size());
  Put32(out, to);
  Put32(out, from);
  Put32(out, code);
  Put32(out, static_cast<std::uint32_t>(data.size()));
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// Fits kSendCommand and kPostCommand, which share this layout and one case in DecodeRequest.
std::vector<std::uint8_t> EncodeCommand(Kind kind, std::uint32_t to, std::uint32_t wParam,
                                        std::uint32_t lParam) {
  auto out = Frame(kind, 12);
  Put32(out, to);
  Put32(out, wParam);
  Put32(out, lParam);
  return out;
}

// The text carries no length field: the receiver takes whatever follows the four numbers. Text
// longer than kMaxPostedText is refused by DecodeRequest.
std::vector<std::uint8_t> EncodePostMessage(std::uint32_t to, std::uint32_t message, std::uint32_t wParam,
                                            std::uint32_t lParam, std::string_view text) {
  auto out = Frame(Kind::kPostMessage, 16 + text.size());
  Put32(out, to);
  Put32(out, message);
  Put32(out, wParam);
  Put32(out, lParam);
  out.insert(out.end(), text.begin(), text.end());
  return out;
}

// For the kinds whose payload is just the target: kPostClose, kPostTimeChange, kSendClose and
// kScreenText.
std::vector<std::uint8_t> EncodeNotice(Kind kind, std::uint32_t to) {
  auto out = Frame(kind, 4);
  Put32(out, to);
  return out;
}

std::vector<std::uint8_t> EncodeReply(Status status, std::uint32_t value) {
  auto out = Frame(Kind::kReply, 8);
  Put32(out, static_cast<std::uint32_t>(status));
  Put32(out, value);
  return out;
}

// Each name follows its own length, so the title's position depends on the class name. DecodeInfo
// refuses names longer than kMaxName.
std::vector<std::uint8_t> EncodeInfo(const Info& info) {
  auto out = Frame(Kind::kInfo, 12 + info.className.size() + info.title.size());
  Put32(out, info.handle);
  Put32(out, static_cast<std::uint32_t>(info.className.size()));
  out.insert(out.end(), info.className.begin(), info.className.end());
  Put32(out, static_cast<std::uint32_t>(info.title.size()));
  out.insert(out.end(), info.title.begin(), info.title.end());
  return out;
}

// On failure returns nullopt and, if error is not null, stores the reason there; on success error
// is left untouched.
std::optional<Request> DecodeRequest(std::uint32_t kind, std::span<const std::uint8_t> payload,
                                     std::string* error) {
  auto fail = [&](const char* why) -> std::optional<Request> {
    if (error) *error = why;
    return std::nullopt;
  };
  // Must come before the cast below, so that the switch sees only kinds listed as requests.
  if (!IsRequestKind(kind)) return fail("not a request");
  Request r;
  r.kind = static_cast<Kind>(kind);
  switch (r.kind) {
    case Kind::kQuery:
      if (!payload.empty()) return fail("query with a payload");
      return r;
    case Kind::kCopyData: {
      if (payload.size() < 16) return fail("short copy-data header");
      r.to = Get32(payload, 0);
      r.from = Get32(payload, 4);
      r.code = Get32(payload, 8);
      const std::uint32_t cb = Get32(payload, 12);
      // The size check above keeps this subtraction from wrapping. With 5 data bytes the payload
      // is 21 and cb must be 5.
      if (cb != payload.size() - 16) return fail("cbData does not match the frame length");
      r.data.assign(payload.begin() + 16, payload.end());
      return r;
    }
    case Kind::kSendCommand:
    case Kind::kPostCommand:
      if (payload.size() != 12) return fail("command of the wrong length");
      r.to = Get32(payload, 0);
      r.wParam = Get32(payload, 4);
      r.lParam = Get32(payload, 8);
      return r;
    case Kind::kPostMessage:
      if (payload.size() < 16 || payload.size() > 16 + kMaxPostedText) {
        return fail("posted message of the wrong length");
      }
      r.to = Get32(payload, 0);
      r.message = Get32(payload, 4);
      r.wParam = Get32(payload, 8);
      r.lParam = Get32(payload, 12);
      r.data.assign(payload.begin() + 16, payload.end());
      return r;
    case Kind::kPostClose:
    case Kind::kPostTimeChange:
    case Kind::kSendClose:
    case Kind::kScreenText:
      if (payload.size() != 4) return fail("notice of the wrong length");
      r.to = Get32(payload, 0);
      return r;
    // Reached by a kind marked as a request in the table but given no case here.
    default:
      return fail("not a request");
  }
}

std::optional<Reply> DecodeReply(std::uint32_t kind, std::span<const std::uint8_t> payload) {
  if (kind != static_cast<std::uint32_t>(Kind::kReply) || payload.size() != 8) return std::nullopt;
  const std::uint32_t status = Get32(payload, 0);
  // Takes kMalformed as the highest status; one added after it would be refused until this bound
  // moves.
  if (status > static_cast<std::uint32_t>(Status::kMalformed)) return std::nullopt;
  return Reply{static_cast<Status>(status), Get32(payload, 4)};
}

std::optional<Info> DecodeInfo(std::uint32_t kind, std::span<const std::uint8_t> payload) {
  if (kind != static_cast<std::uint32_t>(Kind::kInfo) || payload.size() < 12) return std::nullopt;
  Info info;
  info.handle = Get32(payload, 0);
  const std::uint32_t classLen = Get32(payload, 4);
  // Leaves room for the title's length field, which is read next. Widening to size_t keeps the sum
  // from wrapping.
  if (classLen > kMaxName || 8 + std::size_t{classLen} + 4 > payload.size()) return std::nullopt;
  info.className.assign(payload.begin() + 8, payload.begin() + 8 + classLen);
  const std::size_t at = 8 + classLen;
  const std::uint32_t titleLen = Get32(payload, at);
  // The title must end exactly at the payload's end. Class "abc" and title "hi" make 17 bytes: at
  // is 11, and 11 + 4 + 2 = 17.
  if (titleLen > kMaxName || at + 4 + titleLen != payload.size()) return std::nullopt;
  info.title.assign(payload.begin() + static_cast<std::ptrdiff_t>(at + 4), payload.end());
  return info;
}

// Drops the oldest lines when not all fit and keeps the rest in their order. The search stops at
// the first line that is too long, so the lines sent are always an unbroken run up to the newest;
// if even that one does not fit, the count is 0.
std::vector<std::uint8_t> EncodeLines(const std::vector<std::string>& lines) {
  // From the newest line back, as many as fit.
  std::size_t size = 4;
  // Index of the oldest line to send. Lines of 10 and 20 bytes give size 4 + 24 + 14 = 42 and
  // first 0.
  std::size_t first = lines.size();
  while (first > 0 && size + 4 + lines[first - 1].size() <= kMaxLinesPayload) size += 4 + lines[--first].size();
  auto out = Frame(Kind::kLines, size);
  Put32(out, static_cast<std::uint32_t>(lines.size() - first));
  for (std::size_t i = first; i < lines.size(); ++i) {
    Put32(out, static_cast<std::uint32_t>(lines[i].size()));
    out.insert(out.end(), lines[i].begin(), lines[i].end());
  }
  return out;
}

std::optional<std::vector<std::string>> DecodeLines(std::uint32_t kind, std::span<const std::uint8_t> payload) {
  if (kind != static_cast<std::uint32_t>(Kind::kLines) || payload.size() < 4) return std::nullopt;
  const std::uint32_t count = Get32(payload, 0);
  // Each line takes at least its length field: a count the frame cannot hold is refused unread.
  if (count > (payload.size() - 4) / 4) return std::nullopt;
  std::vector<std::string> lines;
  lines.reserve(count);
  std::size_t at = 4;
  for (std::uint32_t i = 0; i < count; ++i) {
    // at never passes payload.size(), so the subtraction cannot wrap; comparing against what is
    // left also avoids adding an unchecked length to at.
    if (payload.size() - at < 4) return std::nullopt;
    const std::uint32_t length = Get32(payload, at);
    at += 4;
    if (length > payload.size() - at) return std::nullopt;
    lines.emplace_back(payload.begin() + static_cast<std::ptrdiff_t>(at),
                       payload.begin() + static_cast<std::ptrdiff_t>(at + length));
    at += length;
  }
  // Bytes left over after the last line make the whole payload invalid.
  if (at != payload.size()) return std::nullopt;
  return lines;
}

}  // namespace hestara::platform::posix::wire
