// The endpoints' frame decoder (platform/posix/wire.*) fed any byte stream:
// the FrameReader, fed all at once and again in pieces (as a connection
// delivers them), and the decoders of complete frames.
//
// Input: the stream of frames; a reader takes one frame and the next reader
// goes on with the bytes it left.
//
// Checked: fed in pieces of 1, 2, 3, 5, ... bytes (each at most what the
// reader still wants, as the endpoint reads) the reader ends in the same
// state with the same kind and payload as when fed all at once; a complete
// frame takes exactly its header and payload, whose size keeps within the
// kind's limit; a bad frame is refused with a reason from its header alone,
// before any payload is taken; a reader that needs more has taken everything;
// a request, reply or info that decodes encodes back to exactly the frame's
// bytes, and names and copy-data keep within their limits; and the other way
// round, frames encoded from the input's bytes (copy-data, command, info,
// reply) are read whole and decode to what was encoded.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/posix/wire.h"

namespace {

using namespace hestara::fuzz;
namespace wire = hestara::platform::posix::wire;
using State = wire::FrameReader::State;

constexpr std::size_t kPieces[] = {1, 2, 3, 5, 8, 13, 4096};

std::string Describe(const wire::FrameReader& r) {
  return "state " + std::to_string(static_cast<int>(r.state())) + " kind " + std::to_string(r.kind()) +
         " payload " + std::to_string(r.payload().size());
}

// Decoded frames must be what the encoders write.
void CheckDecoders(std::uint32_t kind, std::span<const std::uint8_t> frame, std::span<const std::uint8_t> payload) {
  const std::vector<std::uint8_t> bytes(frame.begin(), frame.end());
  std::string error;
  if (const auto request = wire::DecodeRequest(kind, payload, &error)) {
    std::vector<std::uint8_t> again;
    switch (request->kind) {
      case wire::Kind::kQuery:
        again = wire::EncodeQuery();
        break;
      case wire::Kind::kCopyData:
        FUZZ_CHECK(request->data.size() <= wire::kMaxCopyData, std::to_string(request->data.size()) + " bytes");
        again = wire::EncodeCopyData(request->to, request->from, request->code, request->data);
        break;
      case wire::Kind::kSendCommand:
      case wire::Kind::kPostCommand:
        again = wire::EncodeCommand(request->kind, request->to, request->wParam, request->lParam);
        break;
      case wire::Kind::kPostMessage:
        FUZZ_CHECK(request->data.size() <= hestara::platform::kMaxPostedText, std::to_string(request->data.size()) + " bytes");
        again = wire::EncodePostMessage(
            request->to, request->message, request->wParam, request->lParam,
            std::string_view(reinterpret_cast<const char*>(request->data.data()), request->data.size()));
        break;
      default:
        again = wire::EncodeNotice(request->kind, request->to);
        break;
    }
    FUZZ_CHECK(again == bytes, "request kind " + std::to_string(kind) + " encodes back to other bytes");
  } else {
    FUZZ_CHECK(!error.empty(), "a request refused without a reason");
  }
  if (const auto reply = wire::DecodeReply(kind, payload)) {
    FUZZ_CHECK(wire::EncodeReply(reply->status, reply->value) == bytes, "reply encodes back to other bytes");
  }
  if (const auto info = wire::DecodeInfo(kind, payload)) {
    FUZZ_CHECK(info->className.size() <= wire::kMaxName && info->title.size() <= wire::kMaxName,
               "names of " + std::to_string(info->className.size()) + " and " + std::to_string(info->title.size()));
    FUZZ_CHECK(wire::EncodeInfo(*info) == bytes, "info encodes back to other bytes");
  }
}

// A frame the encoders write is read whole and decodes to what was encoded.
wire::FrameReader ReadBack(const std::vector<std::uint8_t>& frame) {
  wire::FrameReader reader;
  std::size_t used = 0;
  FUZZ_CHECK(reader.Feed(frame, &used) == State::kComplete && used == frame.size(),
             "an encoded frame of " + std::to_string(frame.size()) + " bytes reads as " + Describe(reader));
  return reader;
}

void CheckEncoders(std::span<const std::uint8_t> input) {
  auto word = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4 && at + i < input.size(); ++i) v |= std::uint32_t{input[at + i]} << (8 * i);
    return v;
  };
  const std::uint32_t to = word(0), from = word(4), code = word(8);

  const auto copy = ReadBack(wire::EncodeCopyData(to, from, code, input));
  const auto request = wire::DecodeRequest(copy.kind(), copy.payload(), nullptr);
  FUZZ_CHECK(request && request->kind == wire::Kind::kCopyData && request->to == to && request->from == from &&
                 request->code == code && std::ranges::equal(request->data, input),
             "copy-data does not decode to what was encoded");

  const auto command = ReadBack(wire::EncodeCommand(wire::Kind::kSendCommand, to, from, code));
  const auto sent = wire::DecodeRequest(command.kind(), command.payload(), nullptr);
  FUZZ_CHECK(sent && sent->to == to && sent->wParam == from && sent->lParam == code, "a command does not decode");

  const auto half = std::min<std::size_t>(input.size() / 2, wire::kMaxName);
  const wire::Info info{to, std::string(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(half)),
                        std::string(input.begin() + static_cast<std::ptrdiff_t>(half),
                                    input.begin() + static_cast<std::ptrdiff_t>(std::min(input.size(), 2 * half)))};
  const auto read = ReadBack(wire::EncodeInfo(info));
  const auto decoded = wire::DecodeInfo(read.kind(), read.payload());
  FUZZ_CHECK(decoded && decoded->handle == info.handle && decoded->className == info.className &&
                 decoded->title == info.title,
             "info does not decode to what was encoded");

  const auto reply = ReadBack(wire::EncodeReply(static_cast<wire::Status>(code % 4), to));
  const auto r = wire::DecodeReply(reply.kind(), reply.payload());
  FUZZ_CHECK(r && r->status == static_cast<wire::Status>(code % 4) && r->value == to, "a reply does not decode");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> stream(data, size);
  CheckEncoders(stream);
  for (int frames = 0; frames < 16; ++frames) {
    wire::FrameReader whole;
    std::size_t used = 0;
    const State state = whole.Feed(stream, &used);
    FUZZ_CHECK(used <= stream.size() && state == whole.state(), Describe(whole));

    // The same bytes in pieces, never more than the reader wants.
    wire::FrameReader pieces;
    std::size_t taken = 0;
    for (std::size_t p = 0; pieces.state() == State::kNeedMore && taken < stream.size(); ++p) {
      const std::size_t want = std::max<std::size_t>(pieces.Wanted(), 1);
      const std::size_t n = std::min({kPieces[p % std::size(kPieces)], want, stream.size() - taken});
      std::size_t u = 0;
      pieces.Feed(stream.subspan(taken, n), &u);
      FUZZ_CHECK(u <= n, "took more than it was given");
      taken += u;
      if (u < n) break;
    }
    FUZZ_CHECK(pieces.state() == whole.state() && pieces.kind() == whole.kind() && taken == used &&
                   std::ranges::equal(pieces.payload(), whole.payload()),
               "in pieces: " + Describe(pieces) + ", at once: " + Describe(whole));

    switch (state) {
      case State::kNeedMore:
        FUZZ_CHECK(used == stream.size() && whole.Wanted() > 0, Describe(whole));
        return 0;
      case State::kBad:
        FUZZ_CHECK(!whole.error().empty() && used <= wire::kHeaderSize && whole.payload().empty(),
                   "bad frame after " + std::to_string(used) + " bytes: " + whole.error());
        return 0;
      case State::kComplete:
        FUZZ_CHECK(used == wire::kHeaderSize + whole.payload().size() &&
                       whole.payload().size() <= wire::MaxPayload(whole.kind()) && whole.Wanted() == 0,
                   Describe(whole));
        FUZZ_CHECK(std::ranges::equal(whole.payload(), stream.subspan(wire::kHeaderSize, whole.payload().size())),
                   "the payload is not the frame's bytes");
        CheckDecoders(whole.kind(), stream.first(used), whole.payload());
        break;
    }
    stream = stream.subspan(used);
  }
  return 0;
}
