// Windows and messages on the real Win32 window system: between two
// processes (the peer of peer.h), and the messages the system itself sends.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform_factory.h"
#include "platform/win32/win32_api.h"
#include "platform/win32/win32_window_system.h"
#include "tests/win32/peer.h"

namespace hestara::win32_tests {
namespace {

using platform::SendResult;
using platform::WindowHandle;
using platform::win32::ToHwnd;

constexpr auto kDeadline = std::chrono::seconds(60);

struct Seen {
  std::uint32_t code = 0;
  std::string text;
};

class RecordingWindow : public platform::IWindowHandler {
 public:
  explicit RecordingWindow(platform::IWindowSystem& windows) : windows_(windows) {}
  std::vector<Seen> copies;
  std::vector<std::string> events;
  std::uint32_t awaited = 0;  // a posted message number that ends the loop
  std::uint32_t lastLParam = 0;

  std::uint32_t OnCopyData(WindowHandle, std::uint32_t code, std::span<const std::uint8_t> data) override {
    copies.push_back({code, std::string(data.begin(), data.end())});
    return 7;
  }
  void OnCommand(std::uint32_t wParam, std::uint32_t lParam) override {
    events.push_back("command " + std::to_string(wParam) + " " + std::to_string(lParam));
  }
  void OnClose() override { events.push_back("close"); }
  void OnTimeChange() override { events.push_back("time change"); }
  void OnTimer(std::uint32_t id) override {
    events.push_back("timer " + std::to_string(id));
    windows_.KillTimer(self, id);
    if (id == 99) windows_.Quit(1);  // the deadline
    if (id == 5) windows_.Quit(0);
  }
  void OnAppMessage(std::uint32_t message, std::uint32_t wParam, std::uint32_t) override {
    events.push_back("app " + std::to_string(message - WM_APP) + " " + std::to_string(wParam));
  }
  void OnPostedMessage(std::uint32_t message, std::uint32_t, std::uint32_t lParam) override {
    if (message == awaited) {
      lastLParam = lParam;
      windows_.Quit(0);
    }
  }
  WindowHandle self = 0;

 private:
  platform::IWindowSystem& windows_;
};

// The peer process, started from this test program, ended by the test.
class Peer {
 public:
  explicit Peer(const std::string& title) {
    char program[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, program, sizeof program);
    std::string line = "\"" + std::string(program) + "\" " + kPeerOption + " \"" + title + "\"";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    started_ = CreateProcessA(program, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process_);
  }
  ~Peer() {
    if (!started_) return;
    if (WaitForSingleObject(process_.hProcess, 0) != WAIT_OBJECT_0) TerminateProcess(process_.hProcess, 9);
    CloseHandle(process_.hThread);
    CloseHandle(process_.hProcess);
  }
  bool Started() const { return started_; }
  // The exit code once it has ended within the deadline; -1 otherwise.
  long ExitCode() {
    if (WaitForSingleObject(process_.hProcess, 60000) != WAIT_OBJECT_0) return -1;
    DWORD code = 0;
    GetExitCodeProcess(process_.hProcess, &code);
    return static_cast<long>(code);
  }

 private:
  bool started_ = false;
  PROCESS_INFORMATION process_{};
};

WindowHandle WaitForWindow(platform::IWindowSystem& windows, const std::string& cls, const std::string& title) {
  const auto until = std::chrono::steady_clock::now() + kDeadline;
  while (std::chrono::steady_clock::now() < until) {
    if (const WindowHandle found = windows.LookUpWindow(cls, title)) return found;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return 0;
}

TEST(Win32WindowsTest, AnotherProcessIsFoundByClassAndTitleAndAnswersCopyDataWhileTheSenderServesItsOwnWindow) {
  auto windows = platform::MakeWindowSystem({});
  ASSERT_NE(windows, nullptr);
  RecordingWindow handler(*windows);
  handler.self = windows->OpenWindow("HestaraTestClient", "client", handler);
  ASSERT_NE(handler.self, 0u);
  const std::string title = "peer " + std::to_string(GetCurrentProcessId());
  Peer peer(title);
  ASSERT_TRUE(peer.Started());
  const WindowHandle found = WaitForWindow(*windows, kPeerClass, title);
  ASSERT_NE(found, 0u) << "the peer's window did not appear";
  // Class alone, title alone and the pair name the same window; another title names none.
  EXPECT_EQ(FindWindowA(kPeerClass, title.c_str()), ToHwnd(found));
  EXPECT_EQ(windows->LookUpWindow(std::nullopt, title), found);
  EXPECT_EQ(windows->LookUpWindow(kPeerClass, std::string("another title")), 0u);

  const std::string text("A1 On\0", 6);
  const std::vector<std::uint8_t> bytes(text.begin(), text.end());
  std::uint32_t reply = 0;
  ASSERT_EQ(windows->SendCopyData(found, handler.self, 3, bytes, &reply), SendResult::kOk);
  EXPECT_EQ(reply, 3u * 1000 + 6);
  // The peer's copy-data back to us arrived while our send still waited.
  ASSERT_EQ(handler.copies.size(), 1u);
  EXPECT_EQ(handler.copies[0].code, 18u);
  EXPECT_EQ(handler.copies[0].text, text);

  // A registered message: the same number in both processes, posted there and back.
  handler.awaited = windows->RegisterMessage(kPingName);
  ASSERT_GE(handler.awaited, platform::kFirstRegisteredMessage);
  EXPECT_EQ(windows->RegisterMessage("hestara_test_ping"), handler.awaited);  // without regard to case
  EXPECT_EQ(windows->RegisteredMessageName(handler.awaited), kPingName);
  ASSERT_EQ(windows->PostWindowMessage(found, handler.awaited, handler.self, 41), SendResult::kOk);
  ASSERT_TRUE(windows->SetTimer(handler.self, 99, 60000));
  EXPECT_EQ(windows->Run(), 0) << "the peer's answer did not come";
  EXPECT_EQ(handler.lastLParam, 42u);

  // The close ends the peer; afterwards its window is gone.
  EXPECT_EQ(windows->SendClose(found), SendResult::kOk);
  EXPECT_EQ(peer.ExitCode(), 0);
  EXPECT_EQ(windows->SendCopyData(found, handler.self, 3, bytes, &reply), SendResult::kNoWindow);
  EXPECT_EQ(windows->PostWindowMessage(found, handler.awaited, 0, 0), SendResult::kNoWindow);
  windows->DestroyWindow(handler.self);
}

TEST(Win32WindowsTest, PostedJobsMessagesAndTimersRunOnTheLoopInTheirOrder) {
  auto windows = platform::MakeWindowSystem({});
  ASSERT_NE(windows, nullptr);
  RecordingWindow handler(*windows);
  handler.self = windows->OpenWindow("HestaraTestClient", "client", handler);
  ASSERT_NE(handler.self, 0u);
  const DWORD loopThread = GetCurrentThreadId();
  DWORD jobThread = 0;
  // From another thread: a job, a private message, a command, the time change,
  // and a timer (handed to the loop thread, which owns the window).
  std::thread other([&] {
    windows->Post([&] {
      jobThread = GetCurrentThreadId();
      handler.events.push_back("job");
    });
    windows->PostPrivateMessage(handler.self, WM_APP + 21, 4, 0);
    windows->PostCommand(handler.self, 32774, 0);
    windows->PostTimeChange(handler.self);
    windows->SetTimer(handler.self, 5, 10);
  });
  other.join();
  ASSERT_TRUE(windows->SetTimer(handler.self, 99, 60000));
  EXPECT_EQ(windows->Run(), 0);
  EXPECT_EQ(jobThread, loopThread);
  const std::vector<std::string> expected{"job", "app 21 4", "command 32774 0", "time change", "timer 5"};
  EXPECT_EQ(handler.events, expected);

  // The session's end: asked, it agrees; when it ends, the close handling runs.
  handler.events.clear();
  EXPECT_EQ(SendMessageA(ToHwnd(handler.self), WM_QUERYENDSESSION, 0, 0), TRUE);
  SendMessageA(ToHwnd(handler.self), WM_ENDSESSION, FALSE, 0);
  SendMessageA(ToHwnd(handler.self), WM_ENDSESSION, TRUE, 0);
  // A close never destroys the window: it goes with its owner.
  SendMessageA(ToHwnd(handler.self), WM_CLOSE, 0, 0);
  EXPECT_EQ(handler.events, (std::vector<std::string>{"close", "close"}));
  EXPECT_TRUE(IsWindow(ToHwnd(handler.self)));
  // Copy-data larger than a window takes is refused before it is sent.
  std::uint32_t reply = 0;
  const std::vector<std::uint8_t> huge(platform::kMaxCopyDataBytes + 1, 0);
  EXPECT_EQ(windows->SendCopyData(handler.self, handler.self, 3, huge, &reply), SendResult::kRefused);
  EXPECT_TRUE(handler.copies.empty());
  windows->DestroyWindow(handler.self);
  EXPECT_FALSE(IsWindow(ToHwnd(handler.self)));
}

// What the peer posts back: by number, and with a text.
class PostedRecorder : public platform::IWindowHandler {
 public:
  explicit PostedRecorder(platform::IWindowSystem& windows) : windows_(windows) {}
  std::vector<std::string> seen;
  std::size_t expected = 0;
  std::uint32_t OnCopyData(WindowHandle, std::uint32_t, std::span<const std::uint8_t>) override { return 0; }
  void OnPostedMessage(std::uint32_t message, std::uint32_t wParam, std::uint32_t) override {
    Record("message " + std::to_string(message) + " " + std::to_string(wParam));
  }
  void OnPostedText(std::uint32_t message, std::uint32_t wParam, std::uint32_t, std::string_view text) override {
    Record("text " + std::to_string(message) + " " + std::to_string(wParam) + " [" + std::string(text) + "]");
  }
  void OnTimer(std::uint32_t) override { windows_.Quit(1); }  // the deadline

 private:
  void Record(std::string line) {
    seen.push_back(std::move(line));
    if (seen.size() == expected) windows_.Quit(0);
  }
  platform::IWindowSystem& windows_;
};

TEST(Win32WindowsTest, MessagesOfTheSystemsNumbersAndTextsArePostedToAnotherProcessInTheirOrder) {
  auto windows = platform::MakeWindowSystem({});
  ASSERT_NE(windows, nullptr);
  PostedRecorder handler(*windows);
  const WindowHandle self = windows->OpenWindow("HestaraTestClient", "posted", handler);
  ASSERT_NE(self, 0u);
  const std::string title = "posting peer " + std::to_string(GetCurrentProcessId());
  Peer peer(title);
  ASSERT_TRUE(peer.Started());
  const WindowHandle found = WaitForWindow(*windows, kPeerClass, title);
  ASSERT_NE(found, 0u) << "the peer's window did not appear";

  // A bare post of the texts' carrier from anyone else carries nothing: dropped.
  PostMessageA(ToHwnd(found), RegisterWindowMessageA("HestaraPostedText"), 0x0219, static_cast<LPARAM>(self));
  // WM_POWER and WM_DEVICECHANGE by number (the system's own messages), texts
  // of every length up to the longest, kept byte for byte (case, a leading '#').
  const std::string longest = "#1 Acme" + std::string(platform::kMaxPostedText - 7, 'x');
  ASSERT_EQ(windows->PostWindowMessage(found, 0x0048, 1, self), SendResult::kOk);
  ASSERT_EQ(windows->PostWindowText(found, 0x0219, 0x8000, self, "Acme Receivers"), SendResult::kOk);
  ASSERT_EQ(windows->PostWindowText(found, 0x0219, 0x8004, self, ""), SendResult::kOk);
  ASSERT_EQ(windows->PostWindowText(found, 0xC123, 7, self, longest), SendResult::kOk);
  EXPECT_EQ(windows->PostWindowText(found, 0x0219, 0x8000, self, longest + "y"), SendResult::kFailed);
  handler.expected = 4;
  ASSERT_TRUE(windows->SetTimer(self, 99, 60000));
  EXPECT_EQ(windows->Run(), 0) << "the peer's answers did not all come";
  const std::vector<std::string> expected{"message 72 2", "text 537 32769 [Acme Receivers]", "text 537 32773 []",
                                          "text 49443 8 [" + longest + "]"};
  EXPECT_EQ(handler.seen, expected);

  EXPECT_EQ(windows->SendClose(found), SendResult::kOk);
  EXPECT_EQ(peer.ExitCode(), 0);
  EXPECT_EQ(windows->PostWindowText(found, 0x0219, 0x8000, self, "gone"), SendResult::kNoWindow);
  windows->DestroyWindow(self);
}

}  // namespace
}  // namespace hestara::win32_tests
