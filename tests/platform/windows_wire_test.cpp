// The endpoint frames: round trips, and every kind of bad frame refused.
#include <gtest/gtest.h>

#include <vector>

#include "platform/posix/wire.h"

namespace wire = hestara::platform::posix::wire;
using Bytes = std::vector<std::uint8_t>;

namespace {

struct Fed {
  wire::FrameReader::State state;
  std::size_t used;
};

// Feeds until a frame is complete, the reader refuses or the bytes run out, and tells how many
// were taken. With oneByOne each call gets a single byte, so the reader has to keep a half-read
// header or payload between calls. The loop relies on Feed taking at least one byte whenever it
// asks for more.
Fed FeedAll(wire::FrameReader& r, const Bytes& bytes, bool oneByOne = false) {
  std::size_t total = 0;
  auto state = wire::FrameReader::State::kNeedMore;
  while (total < bytes.size() && state == wire::FrameReader::State::kNeedMore) {
    const std::size_t n = oneByOne ? 1 : bytes.size() - total;
    std::size_t used = 0;
    state = r.Feed(std::span(bytes.data() + total, n), &used);
    total += used;
  }
  return {state, total};
}

// Low byte first: 0x01020304 becomes 04 03 02 01.
void Put32(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Takes the length as given, without a payload to match it, so a test can announce sizes that do
// not fit.
Bytes Header(std::uint32_t magic, std::uint32_t kind, std::uint32_t length) {
  Bytes b;
  Put32(b, magic);
  Put32(b, kind);
  Put32(b, length);
  return b;
}

}  // namespace

TEST(WireTest, CopyDataIsLittleEndianAndRoundTrips) {
  const Bytes data = {'A', '1', ' ', 'O', 'n', 0};
  const Bytes frame = wire::EncodeCopyData(0x01020304, 0xA0B0C0D0, 3, data);
  // A 12-byte header, then four numbers of 4 bytes. The length 22 counts the payload alone: 16 for
  // those numbers and 6 for the data, whose size is repeated in the last of them.
  const Bytes expectedStart = {'H', 'S', 'W', '1', 2, 0, 0, 0, 22, 0, 0, 0, 4, 3, 2, 1,
                               0xD0, 0xC0, 0xB0, 0xA0, 3, 0, 0, 0, 6, 0, 0, 0};
  ASSERT_EQ(frame.size(), expectedStart.size() + data.size());
  EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 28), expectedStart);

  wire::FrameReader r;
  const auto fed = FeedAll(r, frame, /*oneByOne=*/true);
  ASSERT_EQ(fed.state, wire::FrameReader::State::kComplete);
  EXPECT_EQ(fed.used, frame.size());
  std::string error;
  const auto req = wire::DecodeRequest(r.kind(), r.payload(), &error);
  ASSERT_TRUE(req) << error;
  EXPECT_EQ(req->kind, wire::Kind::kCopyData);
  EXPECT_EQ(req->to, 0x01020304u);
  EXPECT_EQ(req->from, 0xA0B0C0D0u);
  EXPECT_EQ(req->code, 3u);
  EXPECT_EQ(req->data, data);
}

TEST(WireTest, ReaderTakesNoMoreThanOneFrame) {
  Bytes two = wire::EncodeReply(wire::Status::kOk, 7);
  const Bytes second = wire::EncodeReply(wire::Status::kNoWindow, 0);
  two.insert(two.end(), second.begin(), second.end());
  wire::FrameReader r;
  const auto fed = FeedAll(r, two);
  ASSERT_EQ(fed.state, wire::FrameReader::State::kComplete);
  // Both replies have the same size, so half of the bytes is exactly one frame; the rest is left
  // for the next read.
  EXPECT_EQ(fed.used, two.size() / 2);
  const auto reply = wire::DecodeReply(r.kind(), r.payload());
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, wire::Status::kOk);
  EXPECT_EQ(reply->value, 7u);
}

TEST(WireTest, InfoAndCommandsRoundTrip) {
  wire::Info info{0x1234, "ZorvClass", "Hestara(TM) Communications II"};
  wire::FrameReader r;
  ASSERT_EQ(FeedAll(r, wire::EncodeInfo(info)).state, wire::FrameReader::State::kComplete);
  const auto back = wire::DecodeInfo(r.kind(), r.payload());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->handle, info.handle);
  EXPECT_EQ(back->className, info.className);
  EXPECT_EQ(back->title, info.title);

  wire::FrameReader c;
  // 32771 is above the signed 16-bit range and 0xFFFFFFFF fills 32 bits, so a narrowed or
  // sign-extended field would show.
  ASSERT_EQ(FeedAll(c, wire::EncodeCommand(wire::Kind::kPostCommand, 9, 32771, 0xFFFFFFFF)).state,
            wire::FrameReader::State::kComplete);
  std::string error;
  const auto req = wire::DecodeRequest(c.kind(), c.payload(), &error);
  ASSERT_TRUE(req);
  EXPECT_EQ(req->kind, wire::Kind::kPostCommand);
  EXPECT_EQ(req->wParam, 32771u);
  EXPECT_EQ(req->lParam, 0xFFFFFFFFu);
}

TEST(WireTest, BadHeadersAreRefusedBeforeTheBody) {
  // Just the 12 header bytes are fed, so the refusal cannot have waited for a payload. Two limits
  // are missed narrowly: copy-data by one byte over its 16 fixed bytes plus kMaxCopyData, a
  // command by one over 12.
  struct Case {
    const char* name;
    Bytes header;
  } cases[] = {
      {"bad magic", Header(0x31575349, 2, 16)},
      {"unknown kind", Header(wire::kMagic, 77, 0)},
      {"copy-data too large", Header(wire::kMagic, 2, 16 + wire::kMaxCopyData + 1)},
      {"huge length", Header(wire::kMagic, 2, 0xFFFFFFFF)},
      {"command too long", Header(wire::kMagic, 3, 13)},
      {"query with a body", Header(wire::kMagic, 1, 4)},
  };
  for (const auto& c : cases) {
    // A new reader per case, so that a refusal cannot carry over.
    wire::FrameReader r;
    const auto fed = FeedAll(r, c.header);
    EXPECT_EQ(fed.state, wire::FrameReader::State::kBad) << c.name;
    EXPECT_FALSE(r.error().empty()) << c.name;
  }
}

TEST(WireTest, PayloadsThatDoNotFitTheirKindAreRefused) {
  auto decode = [](std::uint32_t kind, Bytes payload) {
    std::string error;
    return wire::DecodeRequest(kind, payload, &error).has_value();
  };
  Bytes cbTooBig;
  for (std::uint32_t v : {1u, 2u, 3u, 5u}) Put32(cbTooBig, v);  // cbData 5, no bytes
  EXPECT_FALSE(decode(2, cbTooBig));
  EXPECT_FALSE(decode(2, Bytes(12, 0)));  // short copy-data header
  EXPECT_FALSE(decode(3, Bytes(8, 0)));   // short command
  EXPECT_FALSE(decode(5, Bytes(0)));      // close without a window
  EXPECT_FALSE(decode(0x80, Bytes(8, 0)));  // a reply is no request
  Bytes empty;
  for (std::uint32_t v : {1u, 2u, 3u, 0u}) Put32(empty, v);
  EXPECT_TRUE(decode(2, empty));  // copy-data with cbData 0 is fine

  // Replies and infos that lie about their lengths.
  EXPECT_FALSE(wire::DecodeReply(0x80, Bytes(4, 0)));
  // Status 9 is none of the known ones, though the length of 8 bytes is right.
  Bytes badStatus;
  Put32(badStatus, 9);
  Put32(badStatus, 0);
  EXPECT_FALSE(wire::DecodeReply(0x80, badStatus));
  Bytes info;
  Put32(info, 1);
  Put32(info, 100);  // class length beyond the payload
  Put32(info, 0);
  EXPECT_FALSE(wire::DecodeInfo(0x81, info));
}

// The screen-text request is a notice-sized request; its answer carries the
// lines, newest kept when they do not all fit, and a malformed answer is
// refused whole.
TEST(WireTest, ScreenTextLinesRoundTripAndAreBounded) {
  using namespace hestara::platform::posix::wire;
  std::string error;
  const Bytes request = EncodeNotice(Kind::kScreenText, 0x1234);
  const auto decoded = DecodeRequest(static_cast<std::uint32_t>(Kind::kScreenText),
                                     std::span(request).subspan(kHeaderSize), &error);
  ASSERT_TRUE(decoded) << error;
  EXPECT_EQ(decoded->to, 0x1234U);

  const std::vector<std::string> lines = {"Queue: 06 62 ", "", "Rx: 5a "};
  const Bytes frame = EncodeLines(lines);
  // A count, one 4-byte length per line, then the texts of 13, 0 and 7 bytes: 36 bytes of payload.
  // The empty line takes up its length alone and must still come back as a line.
  EXPECT_EQ(frame.size(), kHeaderSize + 4 + 3 * 4 + 13 + 0 + 7);
  EXPECT_EQ(DecodeLines(static_cast<std::uint32_t>(Kind::kLines), std::span(frame).subspan(kHeaderSize)), lines);

  // Too many to fit: the newest that fit, oldest first.
  std::vector<std::string> many;
  // Each line is 101 to 103 bytes, over 100,000 together, and starts with its number, so the last
  // one kept can be told from the others.
  for (int i = 0; i < 1000; ++i) many.push_back(std::to_string(i) + std::string(100, 'x'));
  const Bytes capped = EncodeLines(many);
  EXPECT_LE(capped.size() - kHeaderSize, kMaxLinesPayload);
  const auto kept = DecodeLines(static_cast<std::uint32_t>(Kind::kLines), std::span(capped).subspan(kHeaderSize));
  ASSERT_TRUE(kept);
  ASSERT_FALSE(kept->empty());
  EXPECT_EQ(kept->back(), many.back());
  EXPECT_LT(kept->size(), many.size());

  // Counts and lengths the payload cannot hold, and bytes left over.
  const auto kind = static_cast<std::uint32_t>(Kind::kLines);
  Bytes p;
  // A count of 0xFFFFFFFF with nothing behind it has to fail against the bytes actually there, not
  // be taken as a number of lines to read.
  Put32(p, 0xFFFFFFFF);
  EXPECT_FALSE(DecodeLines(kind, p));
  p.clear();
  Put32(p, 1);
  Put32(p, 100);
  p.push_back('a');
  EXPECT_FALSE(DecodeLines(kind, p));
  p.clear();
  // No lines are announced, so the one byte behind the count belongs to nothing.
  Put32(p, 0);
  p.push_back('a');
  EXPECT_FALSE(DecodeLines(kind, p));
  // The same payload decoded well above; this time just the kind is wrong.
  EXPECT_FALSE(DecodeLines(static_cast<std::uint32_t>(Kind::kReply), std::span(frame).subspan(kHeaderSize)));
}
