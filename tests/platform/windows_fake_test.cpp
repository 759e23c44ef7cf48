// The in-process fake that unit tests of the programs rely on: nothing
// happens until the test pumps or fires, and everything is recorded.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/fakes/fake_windows.h"

using hestara::fakes::FakeWindowSystem;
using hestara::platform::SendResult;
using hestara::platform::WindowHandle;

namespace {

class Log : public hestara::platform::IWindowHandler {
 public:
  std::uint32_t OnCopyData(WindowHandle from, std::uint32_t code, std::span<const std::uint8_t> data) override {
    events.push_back("copy " + std::to_string(from) + " " + std::to_string(code) + " " + std::to_string(data.size()));
    return 42;
  }
  void OnCommand(std::uint32_t w, std::uint32_t l) override {
    events.push_back("command " + std::to_string(w) + " " + std::to_string(l));
  }
  void OnClose() override { events.push_back("close"); }
  void OnTimer(std::uint32_t id) override { events.push_back("timer " + std::to_string(id)); }
  std::vector<std::string> events;
};

TEST(FakeWindowsTest, PostedWorkWaitsForThePumpAndSendsAreImmediate) {
  FakeWindowSystem fake;
  Log log;
  const WindowHandle w = fake.OpenWindow("ZorvClass", "Hestara(TM) Communications II", log);
  EXPECT_EQ(fake.LookUpWindow("zorvclass", std::nullopt), w);
  EXPECT_EQ(fake.LookUpWindow(std::nullopt, "other"), 0u);

  EXPECT_TRUE(fake.PostCommand(w, 197, 1));
  fake.Post([&] { log.events.push_back("job"); });
  EXPECT_TRUE(fake.PostClose(w));
  EXPECT_TRUE(log.events.empty());
  std::uint32_t reply = 0;
  const std::uint8_t bytes[] = {1, 2};
  EXPECT_EQ(fake.SendCopyData(w, 7, 18, bytes, &reply), SendResult::kOk);
  EXPECT_EQ(reply, 42u);
  EXPECT_EQ(fake.Pump(), 3u);
  EXPECT_EQ(log.events, (std::vector<std::string>{"copy 7 18 2", "command 197 1", "job", "close"}));

  // Sends to windows that do not exist are recorded and fail as the test says.
  fake.SetSendResult(0x999, SendResult::kTimeout);
  EXPECT_EQ(fake.SendCopyData(0x999, w, 18, bytes, nullptr), SendResult::kTimeout);
  EXPECT_EQ(fake.SendCopyData(0x998, w, 18, bytes, nullptr), SendResult::kNoWindow);
  EXPECT_FALSE(fake.PostCommand(0x998, 1, 1));
  const auto to999 = fake.MessagesTo(0x999);
  ASSERT_EQ(to999.size(), 1u);
  EXPECT_EQ(to999[0].data, (std::vector<std::uint8_t>{1, 2}));
  EXPECT_EQ(fake.Messages().size(), 6u);  // jobs are no messages

  // A window that exists but does not answer: its sends time out unhandled.
  fake.SetNotAnswering(w, true);
  EXPECT_EQ(fake.SendCopyData(w, 7, 18, bytes, &reply), SendResult::kTimeout);
  EXPECT_EQ(fake.SendCommand(w, 205, 0), SendResult::kTimeout);
  fake.SetNotAnswering(w, false);
  EXPECT_EQ(fake.SendCommand(w, 205, 0), SendResult::kOk);
  EXPECT_EQ(log.events.size(), 5u);  // only the last command reached the handler
  EXPECT_EQ(fake.TimedOutSends(), 3u);
}

TEST(FakeWindowsTest, TimersRunOnlyWhenFiredAndRunEndsAtQuit) {
  FakeWindowSystem fake;
  Log log;
  const WindowHandle w = fake.OpenWindow("C", "t", log);
  EXPECT_TRUE(fake.SetTimer(w, 12, 300));
  EXPECT_TRUE(fake.SetTimer(w, 12, 500));  // re-armed
  EXPECT_EQ(fake.TimerPeriod(w, 12), 500u);
  EXPECT_TRUE(fake.FireTimer(w, 12));
  fake.KillTimer(w, 12);
  EXPECT_FALSE(fake.FireTimer(w, 12));
  EXPECT_EQ(log.events, (std::vector<std::string>{"timer 12"}));

  fake.Post([&] { fake.Quit(5); });
  fake.Post([&] { log.events.push_back("later"); });
  EXPECT_EQ(fake.Run(), 5);
  EXPECT_EQ(fake.PendingCount(), 1u);
  EXPECT_EQ(fake.Run(), FakeWindowSystem::kNoQuit);
  EXPECT_EQ(log.events.back(), "later");
}

}  // namespace
