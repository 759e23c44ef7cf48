// The window system's contract (platform/window_system.h), its core the same
// on every system: windows opened, looked up and destroyed; copy-data and
// commands sent; work, messages and timers posted to the loop and handled
// there in order; Run until Quit. Each window system is made, and its loop
// run, on one thread, as the programs do.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform_factory.h"
#include "tests/fakes/wait.h"
#include "tests/platform/contract/recorder.h"
#include "tests/platform/contract/system_under_test.h"

namespace hestara::platform_contract {
namespace {

using hestara::fakes::WaitFor;
using platform::IWindowHandler;
using platform::IWindowSystem;
using platform::SendResult;
using platform::WindowHandle;

// A message of the program's own (a private one), as the programs number them.
constexpr std::uint32_t kPrivateMessage = 0x8015;

class WindowSystemContract : public ::testing::Test {
 protected:
  platform::WindowSystemOptions Options(std::uint32_t sendTimeoutMs = 5000) {
    platform::WindowSystemOptions options;
    options.location = place_.Location();
    options.sendTimeoutMs = sendTimeoutMs;
    options.trace = [](std::string_view) {};
    return options;
  }
  std::unique_ptr<IWindowSystem> NewSystem(std::uint32_t sendTimeoutMs = 5000) {
    return platform::MakeWindowSystem(Options(sendTimeoutMs));
  }
  // Class names of this test's own: other programs' windows may share the desktop.
  std::string Class(std::string_view name) const { return std::string(name) + suffix_; }

  Place place_{PlaceKind::kWindows};
  std::string suffix_ = " contract " + std::to_string(std::random_device{}());
};

// A window system made, given its windows and run on a thread of its own;
// Quit and joined when it goes.
class LoopThread {
 public:
  // setup runs on the loop's thread before its loop; answers the window it opened.
  LoopThread(platform::WindowSystemOptions options, std::function<WindowHandle(IWindowSystem&)> setup) {
    thread_ = std::thread([this, options, setup] {
      auto system = platform::MakeWindowSystem(options);
      WindowHandle window = system ? setup(*system) : 0;
      {
        std::lock_guard lock(mu_);
        system_ = system.get();
        window_ = window;
        id_ = std::this_thread::get_id();
        ready_ = true;
      }
      cv_.notify_all();
      if (system) {
        system->Run();
        if (window) system->DestroyWindow(window);
        // The system goes on this thread, but only once the owner's Quit has
        // returned: the loop can end while that call is still inside it.
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return released_; });
      }
    });
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return ready_; });
  }
  ~LoopThread() {
    if (system_) system_->Quit(0);
    {
      std::lock_guard lock(mu_);
      released_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  IWindowSystem* System() const { return system_; }
  WindowHandle Window() const { return window_; }
  std::thread::id Id() const { return id_; }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool ready_ = false;
  bool released_ = false;  // the owner no longer calls into the system
  IWindowSystem* system_ = nullptr;
  WindowHandle window_ = 0;
  std::thread::id id_;
  std::thread thread_;
};

TEST_F(WindowSystemContract, PostedWorkRunsOnTheLoopThreadInPostingOrder) {
  auto system = NewSystem();
  ASSERT_NE(system, nullptr);
  auto& ws = *system;
  Recorder r;
  const WindowHandle w = ws.OpenWindow(Class("OrderClass"), "order", r);
  ASSERT_NE(w, 0u);
  // Queued before the loop runs, from this thread and from another one.
  ws.Post([&] { r.Add("job 1"); });
  ASSERT_TRUE(ws.PostCommand(w, 1, 2));
  ASSERT_TRUE(ws.PostPrivateMessage(w, kPrivateMessage, 3, 4));
  ASSERT_TRUE(ws.PostClose(w));
  ASSERT_TRUE(ws.PostTimeChange(w));
  std::thread other([&] {
    ws.Post([&] { r.Add("job 2"); });
    ws.PostCommand(w, 5, 6);
    ws.PostPrivateMessage(w, kPrivateMessage, 7, 8);
  });
  other.join();
  ws.Post([&] { ws.Quit(7); });

  const auto loopThread = std::this_thread::get_id();
  EXPECT_EQ(ws.Run(), 7);
  EXPECT_EQ(r.Events(), (std::vector<std::string>{"job 1", "command 1 2", "app 32789 3 4", "close", "timechange",
                                                  "job 2", "command 5 6", "app 32789 7 8"}));
  for (const auto& t : r.Threads()) EXPECT_EQ(t, loopThread);
  ws.DestroyWindow(w);
}

TEST_F(WindowSystemContract, QuitBeforeRunEndsItAtOnceAndQuitFromAnotherThreadEndsIt) {
  auto system = NewSystem();
  ASSERT_NE(system, nullptr);
  auto& ws = *system;
  ws.Quit(3);
  EXPECT_EQ(ws.Run(), 3);
  std::atomic<bool> running{false};
  ws.Post([&] { running = true; });
  std::thread quitter([&] {
    ASSERT_TRUE(WaitFor([&] { return running.load(); }));
    ws.Quit(4);
  });
  EXPECT_EQ(ws.Run(), 4);
  quitter.join();
}

TEST_F(WindowSystemContract, TimersFireByIdAndRearmingRestartsThem) {
  auto system = NewSystem();
  ASSERT_NE(system, nullptr);
  auto& ws = *system;
  Recorder r;
  const WindowHandle w = ws.OpenWindow(Class("TimerClass"), "timers", r);
  ASSERT_NE(w, 0u);
  const WindowHandle gone = ws.OpenWindow(Class("GoneClass"), "gone", r);
  ASSERT_NE(gone, 0u);
  ws.DestroyWindow(gone);
  EXPECT_FALSE(ws.SetTimer(gone, 1, 10));  // no such window
  ASSERT_TRUE(ws.SetTimer(w, 12, 600000));  // would not fire during the test...
  ASSERT_TRUE(ws.SetTimer(w, 12, 1));       // ...but re-arming replaces it
  ASSERT_TRUE(ws.SetTimer(w, 2, 600000));   // never fires
  r.onTimer = [&](std::uint32_t id) {
    if (id == 12 && r.Count("timer 12") == 3) {
      ws.KillTimer(w, 12);
      ws.SetTimer(w, 5, 1);
    }
    if (id == 5) {
      ws.KillTimer(w, 5);
      ws.Quit(0);
    }
  };
  // A timer set from another thread is the loop's too.
  std::thread other([&] { ws.SetTimer(w, 30, 600000); });
  other.join();
  EXPECT_EQ(ws.Run(), 0);
  EXPECT_EQ(r.Events(), (std::vector<std::string>{"timer 12", "timer 12", "timer 12", "timer 5"}));
  ws.DestroyWindow(w);
}

TEST_F(WindowSystemContract, WindowsAreFoundByClassAndTitleAndHandlesAreDistinctAndNonzero) {
  auto system = NewSystem();
  ASSERT_NE(system, nullptr);
  auto& ws = *system;
  Recorder r;
  const WindowHandle bridge = ws.OpenWindow(Class("ZorvClass"), "Bridge", r);
  const WindowHandle client = ws.OpenWindow(Class("ClientClass"), "Client" + suffix_, r);
  ASSERT_NE(bridge, 0u);
  ASSERT_NE(client, 0u);
  EXPECT_NE(bridge, client);
  struct Lookup {
    std::optional<std::string> className, title;
    WindowHandle found;
  } lookups[] = {
      {Class("ZorvClass"), std::nullopt, bridge},
      {Class("ZorvClass"), "Bridge", bridge},
      {std::nullopt, "Client" + suffix_, client},
      {Class("ClientClass"), "Client" + suffix_, client},
      {Class("ZorvClass"), "Client" + suffix_, 0},
      {Class("NoSuchClass"), std::nullopt, 0},
      {std::nullopt, "No such title" + suffix_, 0},
  };
  for (const auto& l : lookups) {
    const auto asClass = l.className ? std::optional<std::string_view>(*l.className) : std::nullopt;
    const auto asTitle = l.title ? std::optional<std::string_view>(*l.title) : std::nullopt;
    EXPECT_EQ(ws.LookUpWindow(asClass, asTitle), l.found) << l.className.value_or("any") << " / " << l.title.value_or("any");
  }
  std::vector<WindowHandle> seen{bridge, client};
  for (int i = 0; i < 20; ++i) {
    const WindowHandle h = ws.OpenWindow(Class("C"), "t", r);
    ASSERT_NE(h, 0u);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), h), 0);
    seen.push_back(h);
    if (i % 3 == 0) ws.DestroyWindow(h);  // a freed handle is not given again while this one lives
  }
  ws.DestroyWindow(bridge);
  EXPECT_EQ(ws.LookUpWindow(Class("ZorvClass"), std::nullopt), 0u);
  EXPECT_EQ(ws.LookUpWindow(Class("ClientClass"), std::nullopt), client);
  for (const WindowHandle h : seen) ws.DestroyWindow(h);
}

TEST_F(WindowSystemContract, ADestroyedWindowReceivesNothing) {
  auto system = NewSystem();
  ASSERT_NE(system, nullptr);
  auto& ws = *system;
  Recorder r;
  const WindowHandle w = ws.OpenWindow(Class("GoneClass"), "gone", r);
  ASSERT_NE(w, 0u);
  ASSERT_TRUE(ws.PostCommand(w, 1, 1));  // queued, then the window goes
  ASSERT_TRUE(ws.SetTimer(w, 1, 1));
  ws.DestroyWindow(w);
  EXPECT_FALSE(ws.PostCommand(w, 2, 2));
  EXPECT_FALSE(ws.PostClose(w));
  EXPECT_FALSE(ws.PostPrivateMessage(w, kPrivateMessage, 0, 0));
  EXPECT_EQ(ws.SendCopyData(w, 1, 3, {}, nullptr), SendResult::kNoWindow);
  EXPECT_EQ(ws.SendCommand(w, 1, 1), SendResult::kNoWindow);
  EXPECT_EQ(ws.LookUpWindow(Class("GoneClass"), std::nullopt), 0u);
  ws.Post([&] { ws.Quit(0); });
  ws.Run();
  EXPECT_TRUE(r.Events().empty());
}

TEST_F(WindowSystemContract, SendFromAnotherThreadRunsOnTheLoopThreadAndWaitsForTheReply) {
  Recorder r;
  std::atomic<bool> handled{false};
  r.onCopy = [&](WindowHandle, std::uint32_t code, std::span<const std::uint8_t> data) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    handled = true;
    return code * 2 + static_cast<std::uint32_t>(data.size());
  };
  LoopThread loop(Options(), [&](IWindowSystem& ws) { return ws.OpenWindow(Class("SendClass"), "send", r); });
  ASSERT_NE(loop.System(), nullptr);
  const WindowHandle w = loop.Window();
  ASSERT_NE(w, 0u);
  auto& ws = *loop.System();
  const std::uint8_t bytes[] = {1, 2, 3};
  std::uint32_t reply = 0;
  EXPECT_EQ(ws.SendCopyData(w, 77, 21, bytes, &reply), SendResult::kOk);
  EXPECT_TRUE(handled);  // the sender waited for the handler
  EXPECT_EQ(reply, 45u);
  EXPECT_EQ(ws.SendCommand(w, 197, 1), SendResult::kOk);
  EXPECT_EQ(r.Events(), (std::vector<std::string>{"copy 21 3 from 77", "command 197 1"}));
  for (const auto& t : r.Threads()) EXPECT_EQ(t, loop.Id());
}

TEST_F(WindowSystemContract, CopyDataAboveTheLimitIsNeverDelivered) {
  Recorder r;
  LoopThread loop(Options(), [&](IWindowSystem& ws) { return ws.OpenWindow(Class("BigClass"), "big", r); });
  ASSERT_NE(loop.System(), nullptr);
  const WindowHandle w = loop.Window();
  ASSERT_NE(w, 0u);
  const std::vector<std::uint8_t> largest(platform::kMaxCopyDataBytes, 1);
  const std::vector<std::uint8_t> huge(platform::kMaxCopyDataBytes + 1, 0);
  std::uint32_t reply = 0;
  auto other = NewSystem();  // another program's window system
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(other->SendCopyData(w, 77, 2, largest, &reply), SendResult::kOk);
  EXPECT_EQ(reply, 1002u);
  EXPECT_NE(other->SendCopyData(w, 77, 3, huge, &reply), SendResult::kOk);
  EXPECT_EQ(r.Count("copy 3 " + std::to_string(huge.size()) + " from 77"), 0u);
  EXPECT_NE(loop.System()->SendCopyData(w, 77, 4, huge, &reply), SendResult::kOk);
  EXPECT_EQ(r.Count("copy 4 " + std::to_string(huge.size()) + " from 77"), 0u);
}

TEST_F(WindowSystemContract, ALoopWaitingInASendToItsOwnWindowServesIt) {
  auto system = NewSystem();
  ASSERT_NE(system, nullptr);
  auto& ws = *system;
  Recorder r;
  const WindowHandle w = ws.OpenWindow(Class("SelfClass"), "self", r);
  ASSERT_NE(w, 0u);
  std::uint32_t reply = 0;
  SendResult result = SendResult::kFailed;
  ws.Post([&] {
    const std::uint8_t upload[] = {1, 0x62};
    result = ws.SendCopyData(w, w, 18, upload, &reply);
    ws.Quit(0);
  });
  EXPECT_EQ(ws.Run(), 0);
  EXPECT_EQ(result, SendResult::kOk);
  EXPECT_EQ(reply, 1018u);
  EXPECT_EQ(r.Events(), (std::vector<std::string>{"copy 18 2 from " + std::to_string(w)}));
  ws.DestroyWindow(w);
}

TEST_F(WindowSystemContract, ASendToAWindowWhoseLoopDoesNotRunEndsWithTheTimeOut) {
  auto system = NewSystem(/*sendTimeoutMs=*/300);
  ASSERT_NE(system, nullptr);
  Recorder mine, silent;
  const WindowHandle self = system->OpenWindow(Class("ClientClass"), "client", mine);
  ASSERT_NE(self, 0u);
  // A window of another thread whose loop does not run: it never answers.
  std::mutex mu;
  std::condition_variable cv;
  WindowHandle hung = 0;
  bool opened = false, release = false;
  std::thread owner([&] {
    auto other = NewSystem();
    const WindowHandle h = other ? other->OpenWindow(Class("HungClass"), "hung", silent) : 0;
    std::unique_lock lock(mu);
    hung = h;
    opened = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });  // no loop meanwhile
    if (h) other->DestroyWindow(h);
  });
  {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return opened; });
  }
  EXPECT_NE(hung, 0u);
  std::uint32_t reply = 99;
  const std::vector<std::uint8_t> bytes{1, 2, 3};
  if (hung) {
    EXPECT_EQ(system->SendCopyData(hung, self, 3, bytes, &reply), SendResult::kTimeout);
  }
  EXPECT_EQ(reply, 99u);
  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  owner.join();
  system->DestroyWindow(self);
}

}  // namespace
}  // namespace hestara::platform_contract
