// The serving side's handling of a handle's frames that every system's host
// shares: each frame answered in order however the bytes arrive, the driver
// given a clean output buffer of the caller's size, a malformed frame
// answered and ending the handle, and the limits traced.
#include "platform/device_serving.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hestara::platform {
namespace {

namespace dw = posix::device_wire;
using Bytes = std::vector<std::uint8_t>;

// Answers code 1 with the input reversed into as much of the output as
// fits; code 2 with ok and a count beyond the buffer; anything else fails.
// Every call first checks that the output it is given is all zero, then
// dirties all of it.
class ScriptedDriver final : public IDeviceDriver {
 public:
  DeviceControlResult OnControl(DeviceClient client, std::uint32_t code, std::span<const std::uint8_t> input,
                                std::span<std::uint8_t> output) override {
    // Recorded before the code is looked at, so failing calls count too; an empty list shows that
    // no control call reached the driver.
    calls.push_back(client);
    // Once a nonzero byte is seen the flag stays false, so one check at the end covers all the
    // calls before it.
    for (auto b : output) cleanOutput = cleanOutput && b == 0;
    sizes.push_back(output.size());
    // The answer is a copy of its own, made before the output is overwritten below.
    Bytes answer(input.rbegin(), input.rend());
    // A buffer used again without being cleared would show these bytes to the next call. They are
    // also the whole answer of code 2, which writes nothing else.
    std::fill(output.begin(), output.end(), std::uint8_t{0xEE});
    if (code == 1) {
      // Input 1 2 3 with room for two bytes gives 3 2 and a count of 2; with room for eight it
      // gives 3 2 1 and a count of 3.
      const std::size_t n = std::min(answer.size(), output.size());
      std::copy_n(answer.begin(), n, output.begin());
      return {true, static_cast<std::uint32_t>(n)};
    }
    // For an output of 4 bytes this claims 104, more than there is to send.
    if (code == 2) return {true, static_cast<std::uint32_t>(output.size() + 100)};
    return {false, 0};
  }
  void OnOpen(DeviceClient client) override { opened.push_back(client); }
  void OnClose(DeviceClient client) override { closed.push_back(client); }

  std::vector<DeviceClient> opened, closed, calls;
  std::vector<std::size_t> sizes;
  bool cleanOutput = true;
};

// Joins the parts with nothing between them, as frames follow one another in a byte stream.
Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// The serving object comes last because it is built from the driver and from a callback that
// writes to the traces. The callback holds this fixture's address, so a fixture must stay where it
// was made.
struct Fixture {
  ScriptedDriver driver;
  std::vector<std::string> traces;
  DeviceServing serving{"RIDEVADI.VXD", driver, [this](std::string_view line) { traces.emplace_back(line); }};
};

TEST(DeviceServing, EveryFrameIsAnsweredInOrderHoweverItsBytesArrive) {
  const Bytes input{1, 2, 3};
  const Bytes frames = Concat({dw::EncodeOpen(), dw::EncodeControl(1, input, 2), dw::EncodeControl(1, input, 8),
                               dw::EncodeControl(2, input, 4), dw::EncodeControl(9, input, 4)});
  const Bytes expected = Concat({dw::EncodeResult(dw::Status::kOk, {}), dw::EncodeResult(dw::Status::kOk, Bytes{3, 2}),
                                 dw::EncodeResult(dw::Status::kOk, Bytes{3, 2, 1}),
                                 dw::EncodeResult(dw::Status::kOk, Bytes(4, 0xEE)),  // the count held to the buffer
                                 dw::EncodeResult(dw::Status::kFailed, {})});
  // The whole stream at once puts several frames into one call; single bytes split every frame; 5
  // and 13 cut the stream without regard to where frames begin.
  for (const std::size_t piece : {frames.size(), std::size_t{1}, std::size_t{5}, std::size_t{13}}) {
    SCOPED_TRACE("pieces of " + std::to_string(piece));
    // Made anew for each piece size, so that the sizes and traces compared below come from this
    // round alone.
    Fixture f;
    ServedHandle handle = f.serving.Open();
    Bytes answers;
    for (std::size_t off = 0; off < frames.size(); off += piece) {
      // The last piece may be shorter than the others.
      const std::size_t n = std::min(piece, frames.size() - off);
      // The answers gather in one buffer over all the calls, so Take has to append to it and keep
      // what is there.
      ASSERT_TRUE(f.serving.Take(handle, std::span(frames).subspan(off, n), answers));
    }
    EXPECT_EQ(answers, expected);
    // The open frame reaches OnOpen and leaves no size here; the failing code 9 does leave one.
    EXPECT_THAT(f.driver.sizes, ::testing::ElementsAre(2u, 8u, 4u, 4u));
    EXPECT_TRUE(f.driver.cleanOutput) << "a call saw the bytes an earlier call left";
    EXPECT_FALSE(handle.reader.Started());
    EXPECT_TRUE(f.traces.empty());
  }
}

TEST(DeviceServing, AMalformedFrameIsAnsweredAfterThoseBeforeItAndEndsTheHandle) {
  Fixture f;
  ServedHandle handle = f.serving.Open();
  const Bytes bad(dw::kHeaderSize, 0xFF);  // not the protocol's magic
  const Bytes bytes = Concat({dw::EncodeOpen(), bad});
  Bytes answers;
  // False tells the caller that the handle is finished, yet the answers must still be sent: they
  // hold the reply to the open and the malformed status.
  EXPECT_FALSE(f.serving.Take(handle, bytes, answers));
  EXPECT_EQ(answers, Concat({dw::EncodeResult(dw::Status::kOk, {}), dw::EncodeResult(dw::Status::kMalformed, {})}));
  ASSERT_EQ(f.traces.size(), 1u);
  // Just the start of the line is compared; the reason that follows is left free.
  EXPECT_THAT(f.traces[0], ::testing::StartsWith("device RIDEVADI.VXD: handle 1: frame dropped: "));
  EXPECT_TRUE(f.driver.calls.empty());
}

TEST(DeviceServing, HandlesAreNumberedForTheDriverAndTheLimitsAreTracedOnce) {
  Fixture f;
  const ServedHandle first = f.serving.Open();
  ServedHandle second = f.serving.Open();
  EXPECT_THAT(f.driver.opened, ::testing::ElementsAre(1u, 2u));
  f.serving.Close(first);
  EXPECT_THAT(f.driver.closed, ::testing::ElementsAre(1u));

  const auto now = std::chrono::steady_clock::now();
  // Time counts against a frame that has begun, not against an idle handle.
  EXPECT_FALSE(f.serving.Overdue(second, now + std::chrono::hours(1))) << "no frame under way";
  const Bytes frame = dw::EncodeControl(1, Bytes{1}, 1);
  Bytes answers;
  // Three bytes begin a frame without completing it: Take returns true and waits for the rest.
  ASSERT_TRUE(f.serving.Take(second, std::span(frame).first(3), answers));
  EXPECT_FALSE(f.serving.Overdue(second, now));
  // Take is given no time, so the frame may start slightly after the moment read above; the extra
  // second covers that gap.
  EXPECT_TRUE(f.serving.Overdue(second, now + kDeviceFrameTimeout + std::chrono::seconds(1)));
  // The three bytes are still pending, which is why this close leaves a trace.
  f.serving.ClosedByUser(second);

  // The limit itself is allowed: 65536 waiting bytes pass and 65537 do not.
  EXPECT_FALSE(f.serving.TooManyWaiting(second, kMaxDeviceAnswersWaiting));
  EXPECT_TRUE(f.serving.TooManyWaiting(second, kMaxDeviceAnswersWaiting + 1));

  // The repeated call must add no second line, and the same holds for Freed below.
  f.serving.AtLimit("handle", "refuses new opens");
  f.serving.AtLimit("handle", "refuses new opens");
  f.serving.Freed("handles are free again");
  f.serving.Freed("handles are free again");
  // The list is exact and in order, so it also proves that the checks answering false above traced
  // nothing.
  EXPECT_THAT(f.traces, ::testing::ElementsAre(
                            "device RIDEVADI.VXD: handle 2: frame dropped: not complete within 5000 ms",
                            "device RIDEVADI.VXD: handle 2: closed in the middle of a frame",
                            "device RIDEVADI.VXD: handle 2: closed: its user does not take its answers (65537 bytes "
                            "wait, more than 65536)",
                            "device RIDEVADI.VXD: at the handle limit: refuses new opens",
                            "device RIDEVADI.VXD: handles are free again"));
}

}  // namespace
}  // namespace hestara::platform
