// Storms while commands are queued, on rv22t-sim: polls (stray ones and the
// interface's own with uploads), power failures (the interface asking for the
// time again and again), and a poll answered in the middle of a memory
// download. Every queued command completes, every upload the interface sent
// whole reaches the decoder, the memory ends up as downloaded.
#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <thread>

#include "gantrel/link/clock_download.h"
#include "hestara/formats/memory_image.h"
#include "hestara/protocol/codes.h"
#include "platform/control_socket.h"
#include "tests/e2e/link_sim_support.h"
#include "tests/fakes/fake_clock.h"

namespace gantrel {
namespace {

using linksim::CountOf;
using linksim::Eventually;
using linksim::LampLevel;
using linktest::Bytes;
using linktest::DataRequest;
using linktest::Request;

LinkTimings StormTimings() {
  LinkTimings t;
  t.iWriterStartDelay = 0;
  t.iTimeoutReload = 1000;
  return t;
}

// Each power-line transmission takes 30 ms, so queued commands stay queued
// while the storm blows.
class Storm : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(e2e.StartSim());
    for (const char* a : {"A1", "A2", "A3", "A4"}) ASSERT_EQ(e2e.Control(std::string("module ") + a + " lamp"), "ok");
    ASSERT_TRUE(e2e.OpenLink()) << e2e.why;
  }
  void QueueA1ToA4On() {
    for (std::uint8_t unit = 0; unit < 4; ++unit) e2e.Queue(Request(hestara::kCmdOn, 0, unit));
  }
  void ExpectA1ToA4On() {
    const std::string state = e2e.State();
    for (const char* a : {"A1", "A2", "A3", "A4"}) EXPECT_EQ(LampLevel(state, a), 100) << a << ": " << state;
  }
  bool UploadWith(std::uint8_t byte) {
    return Eventually([&] {
      return e2e.handOvers.With([&] {
        for (const auto& u : e2e.handOvers.uploads) {
          if (std::find(u.begin() + 1, u.end(), byte) != u.end()) return true;
        }
        return false;
      });
    });
  }
  linksim::SimAndLink e2e{StormTimings(), {"--powerline-ms", "30"}};
};

TEST_F(Storm, PollStormWhileCommandsAreQueued) {
  QueueA1ToA4On();
  ASSERT_EQ(e2e.Control("fault noise 5A 5A 5A 5A 5A 5A 5A 5A"), "ok");
  ASSERT_EQ(e2e.Control("powerline B1 On"), "ok");
  ASSERT_TRUE(UploadWith(0xE6)) << e2e.Line();  // B1
  ASSERT_EQ(e2e.Control("fault noise 5A 5A 5A 5A"), "ok");
  ASSERT_EQ(e2e.Control("powerline B2 Off"), "ok");
  ASSERT_TRUE(UploadWith(0xEE)) << e2e.Line();  // B2
  EXPECT_TRUE(e2e.QueueDrained());
  ExpectA1ToA4On();

  const std::string line = e2e.Line();
  EXPECT_GE(CountOf(line, "IF:5A "), 12);
  EXPECT_GE(CountOf(line, "PC:C3 "), 2);
  EXPECT_GE(e2e.log.Count("Input Thread: Rev 5A"), 12);
  // Every upload the interface sent reached the decoder whole.
  const int sent = linksim::NotesContaining(e2e.TracePath(), "upload sent:");
  EXPECT_GE(sent, 2);
  EXPECT_GE(e2e.handOvers.With([&] { return static_cast<int>(e2e.handOvers.uploads.size()); }), 2);
  // And the link goes on: A1 Off.
  e2e.Queue(Request(hestara::kCmdOff, 0, 0));
  EXPECT_TRUE(e2e.QueueDrained());
  EXPECT_TRUE(Eventually([&] { return LampLevel(e2e.State(), "A1") == 0; }));
}

TEST_F(Storm, PowerFailStormWhileCommandsAreQueued) {
  // The main window's part: each time change queues the clock.
  std::atomic<bool> stop{false};
  std::atomic<int> clocks{0};
  std::thread mainWindow([&] {
    std::size_t answered = 0;
    while (!stop) {
      if (e2e.windows.TimeChangesPosted().size() > answered) {
        ++answered;
        const auto message = BuildClockMessage(hestara::fakes::LocalTm(13, 45, 30, 31, 2), 'A', {});
        e2e.Queue(DataRequest(hestara::kCmdClock, Bytes(message.begin(), message.end())));
        ++clocks;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });

  ASSERT_EQ(e2e.Control("powerfail"), "ok");
  QueueA1ToA4On();
  ASSERT_EQ(e2e.Control("fault noise A5 A5 A5 A5"), "ok");
  ASSERT_EQ(e2e.Control("powerfail"), "ok");
  ASSERT_EQ(e2e.Control("fault noise A5 A5"), "ok");
  ASSERT_EQ(e2e.Control("powerfail"), "ok");

  EXPECT_TRUE(Eventually([&] {
    return e2e.link->QueueSize() == 0 && e2e.State().find("power_fail=no") != std::string::npos;
  })) << e2e.State() << "\n" << e2e.Line();
  stop = true;
  mainWindow.join();
  ExpectA1ToA4On();
  const std::string state = e2e.State();
  EXPECT_NE(state.find("clock=13:45"), std::string::npos) << state;

  // Only an answered request posts the time change, and each got its clock.
  const int answeredRequests = e2e.log.Count("Input Thread: Power-fail macro download request");
  EXPECT_GE(answeredRequests, 1);
  EXPECT_EQ(static_cast<int>(e2e.windows.TimeChangesPosted().size()), answeredRequests);
  EXPECT_EQ(clocks.load(), answeredRequests);
  EXPECT_GE(e2e.log.Count("Output Thread: Set clock successfully"), 1);
  EXPECT_GT(CountOf(e2e.Line(), "IF:A5 "), answeredRequests);  // the rest only rewound the head command
  e2e.Queue(Request(hestara::kCmdOff, 0, 0));
  EXPECT_TRUE(e2e.QueueDrained());
  EXPECT_TRUE(Eventually([&] { return LampLevel(e2e.State(), "A1") == 0; }));
}

TEST_F(Storm, PollAnsweredDuringAMemoryDownload) {
  // A memory image without an initiator table (word 0 is 0), every other
  // byte set but never to C3 (so a C3 on the line is a poll answer); sent
  // twice over, 128 blocks.
  std::array<std::uint8_t, hestara::kImageSize> image{};
  for (int i = 2; i < hestara::kImageSize; ++i) {
    image[i] = static_cast<std::uint8_t>((i * 7 + 3) & 0xFF);
    if (image[i] == hestara::kPollAnswer) image[i] = 0x11;
  }
  int blocks = 0;
  for (int pass = 0; pass < 2; ++pass) {
    for (int b = 0; b < hestara::kImageSize / hestara::kImageBlockSize; ++b) {
      const auto block = hestara::MakeBlockTransmission(
          b, std::span<const std::uint8_t, hestara::kImageBlockSize>(image.data() + b * hestara::kImageBlockSize,
                                                                      hestara::kImageBlockSize));
      hestara::CCommand request;
      request.bCommand = hestara::kCmdMemoryBlock;
      ASSERT_TRUE(request.SetBlock(block.data(), static_cast<int>(block.size())));
      e2e.Queue(request);
      ++blocks;
    }
  }
  // Stray polls, straight on the control socket, until one comes while the
  // link is sending a block's bytes (in the middle of a handshake a 5A is a
  // wrong checksum or ready byte instead, and the block is sent again).
  const auto answered = [&] { return e2e.log.Count("Output Thread: output data = C3 ") > 0; };
  while (!answered() && e2e.link->QueueSize() > 0) {
    std::string error;
    ASSERT_EQ(hestara::platform::ControlCall(e2e.controlPath, "fault noise 5A", 5000, &error).value_or(error), "ok");
  }
  ASSERT_TRUE(e2e.QueueDrained());
  const std::string line = e2e.Line();
  const auto answer = line.find("PC:C3 ");
  ASSERT_NE(answer, std::string::npos) << "no poll answered during the download";
  EXPECT_NE(line.find("PC:FB ", answer), std::string::npos) << "the download went on after the poll";
  // The poll brought no length byte: the receive time-out ended it.
  EXPECT_GE(e2e.log.Count("Receive message timeout"), 1) << line.substr(answer > 300 ? answer - 300 : 0, 900);

  // Every block completed, and the memory holds the image.
  const int done = e2e.handOvers.With([&] {
    int n = 0;
    for (const auto& notice : e2e.handOvers.notices) n += notice.id == 0xD2 ? 1 : 0;
    return n;
  });
  EXPECT_EQ(done, blocks);
  std::string expected = "ok ";
  for (const auto byte : image) {
    static const char kHex[] = "0123456789abcdef";
    expected += kHex[byte >> 4];
    expected += kHex[byte & 0x0F];
  }
  EXPECT_EQ(e2e.Control("memory"), expected);

  // A poll of the interface's own, with an upload, after it all.
  ASSERT_EQ(e2e.Control("powerline A3 Off"), "ok");
  EXPECT_TRUE(UploadWith(0x63)) << e2e.Line();  // A Off
}

}  // namespace
}  // namespace gantrel
