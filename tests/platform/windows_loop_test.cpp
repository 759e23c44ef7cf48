// The POSIX main loop: what it adds to the contract of every system
// (tests/platform/contract/window_system_contract.cpp): sends between window
// systems and threads, its handles, the runtime directory's checks.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/posix_window_system.h"
#include "tests/fakes/wait.h"
#include "tests/platform/contract/recorder.h"

namespace fs = std::filesystem;
using hestara::platform::IWindowHandler;
using hestara::platform::IWindowSystem;
using hestara::platform::SendResult;
using hestara::platform::WindowHandle;
using hestara::platform_contract::Recorder;

namespace {

// Makes up a name but creates nothing: the window system has to create the directory itself, which
// one of the tests checks.
fs::path FreshDir() {
  std::random_device rd;
  return fs::temp_directory_path() / ("hestara-loop-" + std::to_string(rd()) + std::to_string(rd() % 1000));
}

using hestara::fakes::WaitFor;

class LoopTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = FreshDir(); }
  // Loops stop first because their threads use the systems; the systems go before the directory
  // they keep their endpoints in.
  void TearDown() override {
    StopLoops();
    systems_.clear();
    fs::remove_all(dir_);
  }

  // Systems made in one test share dir_, which is how they find each other's windows, like
  // separate programs would. The reference stays good when more are added, since the vector holds
  // pointers.
  IWindowSystem& NewSystem(std::uint32_t timeoutMs = 5000) {
    hestara::platform::PosixWindowOptions o;
    o.runtimeDir = dir_.string();
    o.sendTimeoutMs = timeoutMs;
    // Locked so that a line can be traced from a loop's thread while the test reads the list.
    o.trace = [this](std::string_view line) {
      std::lock_guard lock(traceMu_);
      traces_.emplace_back(line);
    };
    systems_.push_back(hestara::platform::CreatePosixWindowSystem(o));
    return *systems_.back();
  }

  // Runs the loop of system on a thread of its own; returns that thread's id.
  std::thread::id StartLoop(IWindowSystem& system) {
    // The new thread borrows these locals, so it must be finished with them before this function
    // returns. Setting started is its last use of them.
    std::atomic<bool> started{false};
    std::thread::id id;
    std::mutex m;
    // The pointer sys is captured by value because Run goes on long after the parameter is gone.
    loops_.emplace_back(&system, std::thread([&, sys = &system] {
                          {
                            std::lock_guard lock(m);
                            id = std::this_thread::get_id();
                          }
                          // Set just before Run, so the caller knows the thread is up, not that
                          // the loop is already serving. Work sent in between waits in the queue.
                          started = true;
                          sys->Run();
                        }));
    WaitFor([&] { return started.load(); });
    std::lock_guard lock(m);
    return id;
  }

  // Quit counts even if it comes before Run, so the join ends also for a thread that has barely
  // started.
  void StopLoops() {
    for (auto& [system, thread] : loops_) {
      system->Quit(0);
      thread.join();
    }
    loops_.clear();
  }

  std::vector<std::string> Traces() {
    std::lock_guard lock(traceMu_);
    return traces_;
  }

  // Handlers outlive the loops that call them (members go after TearDown).
  Recorder& NewRecorder() { return recorders_.emplace_back(); }

  // A deque keeps references to its elements valid as it grows, and open windows hold on to such
  // references.
  std::deque<Recorder> recorders_;
  fs::path dir_;
  std::vector<std::unique_ptr<IWindowSystem>> systems_;
  // Plain pointers into systems_, so this list has to be emptied before systems_ is.
  std::vector<std::pair<IWindowSystem*, std::thread>> loops_;
  std::mutex traceMu_;
  std::vector<std::string> traces_;
};

// Posting, timers, quitting, lookups and sends of every system are the
// contract suite's (tests/platform/contract/window_system_contract.cpp);
// here what the POSIX loop adds.

TEST_F(LoopTest, WorkPostedAfterTheQuitDoesNotRun) {
  IWindowSystem& ws = NewSystem();
  Recorder& r = NewRecorder();
  const WindowHandle w = ws.OpenWindow("OrderClass", "order", r);
  ASSERT_NE(w, 0u);
  ws.Post([&] { r.Add("job 1"); });
  ws.Post([&] { ws.Quit(7); });
  ws.Post([&] { r.Add("after quit"); });
  EXPECT_EQ(ws.Run(), 7);
  EXPECT_EQ(r.Events(), (std::vector<std::string>{"job 1"}));
}

TEST_F(LoopTest, SendToALoopThatDoesNotRunTimesOut) {
  // Nobody calls Run on this system, so the short limit is what ends the send.
  IWindowSystem& ws = NewSystem(/*timeoutMs=*/50);
  Recorder& r = NewRecorder();
  const WindowHandle w = ws.OpenWindow("HungClass", "hung", r);
  // An arbitrary mark: a send that times out must leave the caller's reply as it was.
  std::uint32_t reply = 99;
  SendResult result = SendResult::kOk;
  std::thread sender([&] { result = ws.SendCopyData(w, 1, 3, {}, &reply); });
  // After the join, result and reply can be read without a lock.
  sender.join();
  EXPECT_EQ(result, SendResult::kTimeout);
  EXPECT_EQ(reply, 99u);
}

TEST_F(LoopTest, ADestroyedWindowLeavesNoFileInTheRuntimeDirectory) {
  IWindowSystem& ws = NewSystem();
  Recorder& r = NewRecorder();
  const WindowHandle w = ws.OpenWindow("GoneClass", "gone", r);
  ASSERT_NE(w, 0u);
  EXPECT_FALSE(fs::is_empty(dir_));
  EXPECT_FALSE(ws.SetTimer(w + 1, 1, 10));  // handles are counted: the next one is nobody's yet
  ws.DestroyWindow(w);
  EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(LoopTest, HandlesAreDistinctAndNonzero) {
  IWindowSystem& a = NewSystem();
  IWindowSystem& b = NewSystem();
  Recorder& r = NewRecorder();
  std::vector<WindowHandle> seen;
  for (int i = 0; i < 20; ++i) {
    // Odd rounds use a and even rounds use b, so handles are compared across both systems and not
    // just within one.
    const WindowHandle h = (i % 2 ? a : b).OpenWindow("C", "t", r);
    ASSERT_NE(h, 0u);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), h), 0);
    seen.push_back(h);
    // Rounds 0, 3, 6 and so on free their handle, but it stays in seen, so handing it out again
    // would fail the count above.
    if (i % 3 == 0) (i % 2 ? a : b).DestroyWindow(h);  // a freed handle is not given again
  }
}

// Two programs (two window systems, each with its loop): the first one's
// loop waits in a send to the second, whose handler sends back to the first.
TEST_F(LoopTest, LoopWaitingInASendStillServesItsOwnWindows) {
  IWindowSystem& bridge = NewSystem();
  IWindowSystem& client = NewSystem();
  Recorder& bridgeWindow = NewRecorder();
  Recorder& clientWindow = NewRecorder();
  const WindowHandle b = bridge.OpenWindow("ZorvClass", "Bridge", bridgeWindow);
  const WindowHandle c = client.OpenWindow("ClientClass", "Client", clientWindow);
  ASSERT_NE(b, 0u);
  ASSERT_NE(c, 0u);
  // The client answers an upload (code 18) with a request of its own.
  clientWindow.onCopy = [&](WindowHandle sender, std::uint32_t code, std::span<const std::uint8_t>) {
    std::uint32_t inner = 0;
    if (code == 18) {
      EXPECT_EQ(client.SendCopyData(sender, c, 4, {}, &inner), SendResult::kOk);
    }
    return inner;
  };
  StartLoop(client);
  std::uint32_t reply = 0;
  // Starts as a failure so that kOk has to come from the send.
  SendResult result = SendResult::kFailed;
  // Posted as a job so that the send is made by the bridge's loop itself and not by some other
  // thread.
  bridge.Post([&] {
    const std::uint8_t upload[] = {1, 0x62};
    result = bridge.SendCopyData(c, b, 18, upload, &reply);
    bridge.Quit(0);
  });
  bridge.Run();
  EXPECT_EQ(result, SendResult::kOk);
  EXPECT_EQ(reply, 1004u);  // the bridge's answer to code 4, passed back by the client
  EXPECT_EQ(bridgeWindow.Events(), (std::vector<std::string>{"copy 4 0 from " + std::to_string(c)}));
}

// Many senders at once, through the endpoints and from threads of the
// receiving program itself: every request is handled once, on the loop
// thread, and every sender gets its own reply.
TEST_F(LoopTest, ConcurrentSendersEachGetTheirOwnReply) {
  IWindowSystem& receiver = NewSystem();
  Recorder& r = NewRecorder();
  const WindowHandle w = receiver.OpenWindow("Busy", "busy", r);
  // Sender, code and size all go into the reply. For t = 2 and i = 5 that is 3 * 1000 + 5 + 20 =
  // 3025. Code and size add up to at most 129, so two senders cannot expect the same number.
  r.onCopy = [](WindowHandle sender, std::uint32_t code, std::span<const std::uint8_t> data) {
    return sender * 1000 + code + static_cast<std::uint32_t>(data.size());
  };
  const auto loopThread = StartLoop(receiver);
  IWindowSystem& other = NewSystem();
  constexpr int kThreads = 4;
  constexpr std::uint32_t kSends = 100;
  std::atomic<int> wrong{0};
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t) {
    // The loop variable t is captured by value, since it changes while the threads run.
    senders.emplace_back([&, t] {
      IWindowSystem& via = t % 2 ? other : receiver;  // half by socket, half within the process
      // Sizes of 0, 10, 20 and 30 bytes, so an empty message is covered too.
      const std::vector<std::uint8_t> data(static_cast<std::size_t>(t) * 10, 0xEE);
      for (std::uint32_t i = 0; i < kSends; ++i) {
        std::uint32_t reply = 0;
        const auto from = static_cast<WindowHandle>(t + 1);
        if (via.SendCopyData(w, from, i, data, &reply) != SendResult::kOk ||
            reply != from * 1000 + i + data.size()) {
          ++wrong;
        }
      }
    });
  }
  for (auto& s : senders) s.join();
  EXPECT_EQ(wrong.load(), 0);
  // 4 threads with 100 sends make 400 events: none lost and none handled twice.
  EXPECT_EQ(r.Events().size(), kThreads * kSends);
  for (const auto& t : r.Threads()) ASSERT_EQ(t, loopThread);
}

TEST_F(LoopTest, RuntimeDirectoryIsCreatedPrivateAndAnUnsafeOneIsRefused) {
  {
    IWindowSystem& ws = NewSystem();
    Recorder& r = NewRecorder();
    ASSERT_NE(ws.OpenWindow("C", "t", r), 0u);
    // Compares all nine permission bits, so any access for the group or others fails, and so does
    // a missing right of the owner.
    EXPECT_EQ(fs::status(dir_).permissions() & fs::perms::all, fs::perms::owner_all);
    // Closes the first system but leaves the directory in place for the second half.
    systems_.clear();
  }
  // Replaces the mode with 0730. The group's write bit is what the next system has to object to.
  fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_write | fs::perms::group_exec);
  IWindowSystem& unsafe = NewSystem();
  Recorder& r = NewRecorder();
  EXPECT_EQ(unsafe.OpenWindow("C", "t", r), 0u);
  // With neither class nor title given, the lookup would accept any window; here it must find
  // none.
  EXPECT_EQ(unsafe.LookUpWindow(std::nullopt, std::nullopt), 0u);
  const auto traces = Traces();
  ASSERT_FALSE(traces.empty());
  EXPECT_NE(traces.front().find("can be written by other users"), std::string::npos) << traces.front();
}

}  // namespace

namespace {

// A window that shows lines of its trace.
class ScreenWindow : public Recorder {
 public:
  std::vector<std::string> ScreenText() override {
    Add("screen");
    // The blank line in the middle must survive the trip and not be dropped or end the list early.
    return {"oldest", "", "newest line"};
  }
};

}  // namespace

// Another program asks for a window's screen text: answered on the window's
// loop thread, the lines in order; a window that has gone says so.
TEST_F(LoopTest, ScreenTextIsAnsweredOnTheLoopOfTheWindow) {
  IWindowSystem& bridge = NewSystem();
  IWindowSystem& tool = NewSystem();
  // Static because the loop is stopped in TearDown, after the test's locals are gone. The
  // fixture's deque cannot hold it, being one of plain Recorder objects.
  static std::deque<ScreenWindow> windows;  // outlives the loop
  ScreenWindow& screen = windows.emplace_back();
  const WindowHandle handle = bridge.OpenWindow("ZorvClass", "Hestara(TM) Communications II", screen);
  ASSERT_NE(handle, 0U);
  const auto loopThread = StartLoop(bridge);

  std::vector<std::string> lines;
  ASSERT_EQ(tool.RequestScreenText(handle, &lines), SendResult::kOk);
  EXPECT_EQ(lines, (std::vector<std::string>{"oldest", "", "newest line"}));
  // One request leads to one call of ScreenText, and the check below ties that call to the loop's
  // thread.
  ASSERT_EQ(screen.Threads().size(), 1U);
  EXPECT_EQ(screen.Threads()[0], loopThread);

  // A window without screen text answers with none.
  Recorder& plain = NewRecorder();
  const WindowHandle other = bridge.OpenWindow("Other", "other", plain);
  // lines still holds the three from before, so the empty result also shows that old content is
  // cleared.
  ASSERT_EQ(tool.RequestScreenText(other, &lines), SendResult::kOk);
  EXPECT_TRUE(lines.empty());

  // The window is destroyed on its own loop. Post does not wait for that, so a request may still
  // succeed at first, hence the repeated asking.
  bridge.Post([&] { bridge.DestroyWindow(handle); });
  ASSERT_TRUE(WaitFor([&] { return tool.RequestScreenText(handle, &lines) == SendResult::kNoWindow; }));
}
