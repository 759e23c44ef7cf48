// The driver's device side: control codes and their sizes, the one
// registration and the watch slots, and the hand-off of the exchange's
// writes and notifications (a fake line and notifier, an injected clock).
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "hestara/protocol/driver_data.h"
#include "ridevadi/server/driver_core.h"
#include "platform/settings_helpers.h"
#include "ridevadi/server/driver_line.h"
#include "tests/fakes/fake_settings.h"

namespace {

using hestara::platform::DeviceClient;
using ridevadi::CDriverCore;
using Bytes = std::vector<std::uint8_t>;

// Takes bytes without reporting them as written; a test does that through WriteDone and so decides
// how long a write lasts.
class FakeLine : public ridevadi::ILineOutput {
 public:
  void WriteByte(std::uint8_t b) override { written.push_back(b); }
  bool LineUp() const override { return up; }
  void HandleOpened() override { ++opens; }
  Bytes written;
  bool up = true;
  int opens = 0;
};

class FakeNotifier : public ridevadi::INotifier {
 public:
  void Notify(std::uint32_t window, std::uint32_t message) override { posts.push_back({window, message}); }
  std::vector<std::array<std::uint32_t, 2>> posts;
};

constexpr std::uint32_t kBridge = 0x00f1f800;
constexpr std::uint32_t kWatcher = 0x00f20400;
constexpr std::uint32_t kComms = 0xC000;

class CoreTest : public ::testing::Test {
 protected:
  // core_ is the last member, so the line, the notifier, the clock value and the trace exist
  // before it and go after it. The clock lambda reads now_ on each call, so a changed value counts
  // at once.
  CoreTest() : core_(hestara::kModelRV22T, line_, notifier_, [this] { return now_; }, [this](std::string_view t) {
                 trace_.emplace_back(t);
               }) {}

  // Sends one control request as a client would. outSize is the size offered to the core, which is
  // itself checked, while out receives just the bytes the core says it returned.
  bool Call(DeviceClient c, std::uint32_t code, const Bytes& in, std::size_t outSize = 0, Bytes* out = nullptr) {
    Bytes buffer(outSize);
    const auto r = core_.OnControl(c, code, in, buffer);
    if (out) *out = Bytes(buffer.begin(), buffer.begin() + r.returned);
    return r.ok;
  }
  static Bytes Reg(std::uint32_t window, std::uint32_t message) {
    const auto p = hestara::PackRegisterComms({window, message});
    return Bytes(p.begin(), p.end());
  }
  // Reads as client 9, which no test opens, so a look at the block leaves the handles under test
  // alone.
  Bytes Block() {
    Bytes out;
    EXPECT_TRUE(Call(9, hestara::kIoctlReadBlock, {}, hestara::kDrvDataSize, &out));
    return out;
  }
  // Starts from the block as it stands, so fields not named here keep their values, and writes it
  // back whole as client 1.
  void WriteFlags(std::uint8_t tx, std::uint8_t rx, std::uint8_t checksum) {
    auto d = core_.Data();
    d.bTransmitFlags = tx;
    d.bReceivedFlags = rx;
    d.bCheckSum = checksum;
    const auto p = hestara::PackDriverData(d);
    ASSERT_TRUE(Call(1, hestara::kIoctlWriteBlock, Bytes(p.begin(), p.end())));
  }
  // Writes every byte the core hands to the line, as the line would.
  void DrainWrites() {
    // written grows while this runs, because WriteDone hands out the next waiting byte: with 04 66
    // the size is 1, then 2, and two calls empty the queue. The count starts at 0 each time, so a
    // later call also reports bytes finished before, and the core must take a WriteDone when
    // nothing is being written.
    std::size_t done = 0;
    while (done < line_.written.size()) {
      ++done;
      core_.WriteDone();
    }
  }

  FakeLine line_;
  FakeNotifier notifier_;
  std::int64_t now_ = 1000;
  std::vector<std::string> trace_;
  CDriverCore core_;
};

TEST_F(CoreTest, UnknownCodesAndWrongSizesFailAndChangeNothing) {
  core_.OnOpen(1);
  ASSERT_TRUE(Call(1, hestara::kIoctlRegister, Reg(kBridge, kComms)));
  const Bytes before = Block();
  const Bytes block(before.begin(), before.end());
  // The accepted shapes are 8 bytes in for code 3, 1 to 256 in for code 4, 262 out for code 5 and
  // 262 in for code 6; the size cases lie just beside these, or add input or output where there is
  // none. The last two have the right size but a flag value the bridge may not write.
  struct Case {
    const char* what;
    std::uint32_t code;
    Bytes in;
    std::size_t out;
  } cases[] = {
      {"code 0", 0, {}, 0},
      {"code 2", 2, {}, 0},
      {"code 7", 7, {}, 0},
      {"code 3 short", 3, Bytes(7), 0},
      {"code 3 long", 3, Bytes(9), 0},
      {"code 3 with output", 3, Bytes(8), 4},
      {"code 4 empty", 4, {}, 0},
      {"code 4 over 256", 4, Bytes(257, 0x11), 0},
      {"code 5 short buffer", 5, {}, 261},
      {"code 5 long buffer", 5, {}, 263},
      {"code 5 with input", 5, Bytes(1), 262},
      {"code 6 short", 6, Bytes(block.begin(), block.end() - 1), 0},
      {"code 6 long", 6, [&] { Bytes b = block; b.push_back(0); return b; }(), 0},
      {"code 6 transmit flag 2", 6, [&] { Bytes b = block; b[0] = 2; return b; }(), 0},
      {"code 6 received flag 16", 6, [&] { Bytes b = block; b[1] = 16; return b; }(), 0},
  };
  // The block and the registration are compared after each refusal, the line and the posts at the
  // end, so a request that took effect before failing would show.
  for (const auto& c : cases) {
    EXPECT_FALSE(Call(1, c.code, c.in, c.out)) << c.what;
    EXPECT_EQ(Block(), before) << c.what;
    EXPECT_EQ(core_.Registration().hWnd, kBridge) << c.what;
  }
  EXPECT_TRUE(line_.written.empty());
  EXPECT_TRUE(notifier_.posts.empty());
}

TEST_F(CoreTest, SendingFailsWhileTheLineIsAway) {
  core_.OnOpen(1);
  line_.up = false;
  EXPECT_FALSE(Call(1, hestara::kIoctlSendBytes, {0x04, 0x66}));
  EXPECT_TRUE(line_.written.empty());
  // The refused bytes were not kept: after the line returns, the new request's 04 is the first
  // byte out.
  line_.up = true;
  EXPECT_TRUE(Call(1, hestara::kIoctlSendBytes, {0x04, 0x66}));
  EXPECT_EQ(line_.written, (Bytes{0x04}));  // one byte at a time, at the line's pace
  core_.WriteDone();
  EXPECT_EQ(line_.written, (Bytes{0x04, 0x66}));
}

TEST_F(CoreTest, TheHandshakeOfATransmissionNotifiesTheRegisteredWindowForEachFlag) {
  core_.OnOpen(1);
  EXPECT_EQ(line_.opens, 1);  // the line reads "COM_Index" again
  ASSERT_TRUE(Call(1, hestara::kIoctlRegister, Reg(kBridge, kComms)));
  // The checksum goes into the block before the bytes go out, and the answer comes after the last
  // write has ended. 04 + 66 is 6A in hex, so the interface's 6A matches.
  WriteFlags(hestara::kTxStarted, 0, 0x6A);
  ASSERT_TRUE(Call(1, hestara::kIoctlSendBytes, {0x04, 0x66}));
  DrainWrites();
  core_.LineByte(0x6A);
  EXPECT_EQ(core_.Data().bTransmitFlags, hestara::kTxChecksumMatched);
  ASSERT_EQ(notifier_.posts.size(), 1u);
  EXPECT_EQ(notifier_.posts[0], (std::array<std::uint32_t, 2>{kBridge, kComms}));
  // 00 acknowledges the checksum; 55 counts as ready once that byte has been written.
  ASSERT_TRUE(Call(1, hestara::kIoctlSendBytes, {0x00}));
  DrainWrites();
  core_.LineByte(0x55);
  EXPECT_EQ(core_.Data().bTransmitFlags, hestara::kTxReady);
  EXPECT_EQ(notifier_.posts.size(), 2u);
  EXPECT_EQ(line_.written, (Bytes{0x04, 0x66, 0x00}));
  // The trace: one line per byte in both directions.
  auto has = [&](const std::string& s) {
    for (const auto& t : trace_) {
      if (t.find(s) != std::string::npos) return true;
    }
    return false;
  };
  // PC marks bytes to the interface, IF bytes from it.
  EXPECT_TRUE(has(" PC 04"));
  EXPECT_TRUE(has(" PC 66"));
  EXPECT_TRUE(has(" IF 6A"));
  EXPECT_TRUE(has(" IF 55"));
  EXPECT_TRUE(has("notified window 0x00f1f800"));
}

TEST_F(CoreTest, TheRegistrationOutlivesItsHandleAndEndsOnlyByZerosOrAWindowThatHasGone) {
  core_.OnOpen(1);
  ASSERT_TRUE(Call(1, hestara::kIoctlRegister, Reg(kBridge, kComms)));
  core_.OnClose(1);  // the bridge's port change: close, reopen, no new registration
  core_.OnOpen(2);
  EXPECT_EQ(core_.Registration().hWnd, kBridge);
  core_.LineByte(0xA5);  // a time request
  ASSERT_EQ(notifier_.posts.size(), 1u);
  EXPECT_EQ(notifier_.posts[0][0], kBridge);

  core_.PostFailed(0x12345678);  // another window: nothing changes
  EXPECT_EQ(core_.Registration().hWnd, kBridge);
  core_.PostFailed(kBridge);
  EXPECT_EQ(core_.Registration().hWnd, 0u);

  // Client 2 registers here although client 1 did before: the registration is not tied to one
  // handle.
  ASSERT_TRUE(Call(2, hestara::kIoctlRegister, Reg(kBridge, kComms)));
  ASSERT_TRUE(Call(2, hestara::kIoctlRegister, Reg(0, 0)));
  EXPECT_EQ(core_.Registration().hWnd, 0u);
}

TEST_F(CoreTest, AWatchSlotSeesEveryNotificationUntilItsHandleClosesAndNeverTakesTheRegistration) {
  core_.OnOpen(1);
  core_.OnOpen(2);
  ASSERT_TRUE(Call(1, hestara::kIoctlRegister, Reg(kBridge, kComms)));
  ASSERT_TRUE(Call(2, ridevadi::kIoctlWatch, Reg(kWatcher, kComms)));
  EXPECT_EQ(core_.Registration().hWnd, kBridge);
  // One byte, two posts: the registered window first, then the watcher.
  core_.LineByte(0x5A);  // a poll
  ASSERT_EQ(notifier_.posts.size(), 2u);
  EXPECT_EQ(notifier_.posts[0][0], kBridge);
  EXPECT_EQ(notifier_.posts[1][0], kWatcher);

  core_.OnClose(2);
  WriteFlags(0, 0, 0);  // the bridge has handled the poll
  core_.LineByte(0xA5);
  ASSERT_EQ(notifier_.posts.size(), 3u);
  EXPECT_EQ(notifier_.posts[2][0], kBridge);  // the closed handle's window gets nothing more
  EXPECT_EQ(core_.Registration().hWnd, kBridge);
  EXPECT_EQ(core_.OpenHandles(), 1u);
}

TEST_F(CoreTest, WithoutARegistrationNothingIsPostedButTheBlockStillChanges) {
  core_.OnOpen(1);
  core_.LineByte(0xA5);
  EXPECT_TRUE(notifier_.posts.empty());
  EXPECT_EQ(core_.Data().bReceivedFlags, hestara::kRxTimeRequest);
}

TEST(DriverSettings, PortAndModelComeFromTheSettings) {
  hestara::fakes::FakeSettings settings;
  EXPECT_EQ(hestara::platform::ConfiguredComPort(settings), "COM2");  // missing: port 2, as the serial bridge
  EXPECT_EQ(ridevadi::ConfiguredModel(settings), hestara::kModelRV22T);
  settings.SetDword("Software\\Zorv\\Hestara(TM)", "COM_Index", 5);
  EXPECT_EQ(hestara::platform::ConfiguredComPort(settings), "COM5");
  EXPECT_EQ(ridevadi::ComNumber("COM5"), 5);
  settings.SetDword("Software\\Zorv\\Hestara(TM)", "COM_Index", 0xFFFFFFFF);  // no such port, never a crash
  EXPECT_EQ(ridevadi::ComNumber(hestara::platform::ConfiguredComPort(settings)), 0);
  for (const char* bad : {"COM", "COMX", "LPT1", "COM12345678"}) EXPECT_EQ(ridevadi::ComNumber(bad), 0) << bad;
  struct Case {
    const char* text;
    std::uint8_t model;
  } cases[] = {{"RV22T", hestara::kModelRV22T}, {"RV20T", hestara::kModelRV20T}, {"RP20T", hestara::kModelRP20T},
               {"rv22t", hestara::kModelRP20T}, {"RV22TX", hestara::kModelRV22T}, {"junk", hestara::kModelRP20T}};
  for (const auto& c : cases) {
    settings.SetDefault("Software\\Zorv\\Hestara(TM)\\Interface", c.text);
    EXPECT_EQ(ridevadi::ConfiguredModel(settings), c.model) << c.text;
  }
}


void WriteBlockFlags(CDriverCore& core, std::uint8_t tx, std::uint8_t rx) {
  auto d = core.Data();
  d.bTransmitFlags = tx;
  d.bReceivedFlags = rx;
  const auto p = hestara::PackDriverData(d);
  Bytes none;
  ASSERT_TRUE(core.OnControl(1, hestara::kIoctlWriteBlock, p, none).ok);
}

// The timer's wake-up and the order of a notification and its trace lines.
TEST(DriverCoreHandOffTest, APostLeavesBeforeItsTraceLinesAndANearerDeadlineWakesTheTimerOnce) {
  FakeLine line;
  FakeNotifier notifier;
  std::int64_t now = 1000;
  int wakes = 0;
  struct Written {
    std::string line;
    std::size_t postsBefore;
  };
  std::vector<Written> trace;
  CDriverCore core(
      hestara::kModelRV22T, line, notifier, [&] { return now; },
      [&](std::string_view t) { trace.push_back({std::string(t), notifier.posts.size()}); }, [&] { ++wakes; });
  core.OnOpen(1);
  const auto reg = hestara::PackRegisterComms({kBridge, kComms});
  Bytes none;
  ASSERT_TRUE(core.OnControl(1, hestara::kIoctlRegister, reg, none).ok);
  EXPECT_EQ(wakes, 0);  // nothing due

  trace.clear();
  core.LineByte(0xA5);  // a time request: one post
  ASSERT_EQ(notifier.posts.size(), 1u);
  ASSERT_FALSE(trace.empty());
  EXPECT_NE(trace.front().line.find(" IF A5"), std::string::npos);
  for (const auto& w : trace) EXPECT_EQ(w.postsBefore, 1u) << w.line;  // every line written after the post
  EXPECT_EQ(wakes, 0);

  WriteBlockFlags(core, 0, 0);
  core.LineByte(0x5B);  // a macro notice: its second byte is due within a deadline
  EXPECT_EQ(wakes, 1);
  const auto due = core.Tick();
  ASSERT_TRUE(due.has_value());
  now += 10;
  core.LineByte(0x12);  // its two bytes end the notice before the deadline
  core.LineByte(0x34);
  EXPECT_EQ(wakes, 1);  // a later deadline is no nearer: the timer finds it itself
  EXPECT_FALSE(core.Tick().has_value());
  WriteBlockFlags(core, 0, 0);
  now += 10;
  core.LineByte(0x5B);  // a new deadline after the timer was told there was none
  EXPECT_EQ(wakes, 2);
}

}  // namespace
