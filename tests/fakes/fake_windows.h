#pragma once
// In-process windows for unit tests. Everything is deterministic: sends call
// the receiving handler at once, posted messages and jobs wait until the test
// pumps them, timers run only when the test fires them. Every message that
// goes through the fake is recorded, whether a window received it or not.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/window_system.h"

namespace hestara::fakes {

class FakeWindowSystem : public platform::IWindowSystem {
 public:
  using WindowHandle = platform::WindowHandle;
  using SendResult = platform::SendResult;

  enum class Kind { kCopyData, kSentCommand, kPostedCommand, kClose, kSentClose, kTimeChange, kApp, kPosted, kPostedText };
  struct Message {
    Kind kind;
    WindowHandle to = 0;
    WindowHandle from = 0;           // copy-data
    std::uint32_t code = 0;          // copy-data; message number of kApp
    std::vector<std::uint8_t> data;  // copy-data
    std::uint32_t wParam = 0;
    std::uint32_t lParam = 0;
    std::thread::id thread = std::this_thread::get_id();  // who sent or posted it
  };

  // The first window gets this handle, the next ones count up.
  static constexpr WindowHandle kFirstHandle = 0x1001;

  WindowHandle OpenWindow(std::string_view className, std::string_view title,
                            platform::IWindowHandler& handler) override;
  void DestroyWindow(WindowHandle window) override;
  WindowHandle LookUpWindow(std::optional<std::string_view> className,
                          std::optional<std::string_view> title) override;
  // Every fake window answers its lookup.
  std::size_t UnansweredWindows() override { return 0; }
  SendResult SendCopyData(WindowHandle to, WindowHandle from, std::uint32_t code,
                          std::span<const std::uint8_t> data, std::uint32_t* reply) override;
  // One SendCopyData after the other, in the order given (each recorded).
  void SendCopyDataToEach(std::span<const WindowHandle> to, WindowHandle from, std::uint32_t code,
                          std::span<const std::uint8_t> data, std::vector<SendResult>* results,
                          std::vector<std::uint32_t>* replies) override;
  // The window's handler answers at once (a peer has no screen text: kFailed).
  SendResult RequestScreenText(WindowHandle to, std::vector<std::string>* lines) override;
  bool PostCommand(WindowHandle to, std::uint32_t wParam, std::uint32_t lParam) override;
  SendResult SendCommand(WindowHandle to, std::uint32_t wParam, std::uint32_t lParam) override;
  bool PostClose(WindowHandle to) override;
  SendResult SendClose(WindowHandle to) override;
  bool PostTimeChange(WindowHandle to) override;
  bool PostPrivateMessage(WindowHandle to, std::uint32_t message, std::uint32_t wParam,
                      std::uint32_t lParam) override;
  // Registered names count up from 0xC000 in the order first asked for.
  std::uint32_t RegisterMessage(std::string_view name) override;
  std::string RegisteredMessageName(std::uint32_t message) override;
  SendResult PostWindowMessage(WindowHandle to, std::uint32_t message, std::uint32_t wParam,
                         std::uint32_t lParam) override;
  // Recorded as kPostedText with the text in data.
  SendResult PostWindowText(WindowHandle to, std::uint32_t message, std::uint32_t wParam, std::uint32_t lParam,
                            std::string_view text) override;
  bool SetTimer(WindowHandle window, std::uint32_t id, std::uint32_t milliseconds) override;
  void KillTimer(WindowHandle window, std::uint32_t id) override;
  void Post(std::function<void()> fn) override;
  // Delivers what is posted (also what handlers post meanwhile) until nothing
  // is left or Quit is called. Returns Quit's code, or kNoQuit when the
  // queue ran empty without a Quit (a real loop would wait).
  int Run() override;
  void Quit(int exitCode) override;

  static constexpr int kNoQuit = -1;

  // --- for the test ---
  // A window of another program: found by LookUpWindow, sends to it succeed
  // with peerReply, posts to it are recorded and go no further. handle 0:
  // the next free one. DestroyWindow removes it again.
  WindowHandle AddPeer(std::string className, std::string title, WindowHandle handle = 0);
  std::uint32_t peerReply = 0;
  // When set, OpenWindow fails (returns 0).
  bool refuseOpen = false;
  // Sees every message as it is sent or posted, on the caller's thread
  // (set before use).
  std::function<void(const Message&)> onMessage;
  // The messages of one kind so far; Take also forgets them.
  std::vector<Message> MessagesOf(Kind kind) const;
  std::vector<Message> TakeMessagesOf(Kind kind);
  std::vector<Message> CopyData() const { return MessagesOf(Kind::kCopyData); }
  // SetTimer calls that started or restarted a timer.
  int TimerStarts() const;
  // How often Quit was called.
  int QuitCalls() const;
  // Delivers everything posted so far and whatever that posts; returns how
  // many messages and jobs were delivered. Ignores Quit.
  std::size_t Pump();
  std::size_t PendingCount() const;
  // Every message sent or posted through the fake, in order.
  std::vector<Message> Messages() const;
  std::vector<Message> MessagesTo(WindowHandle to) const;
  void ClearMessages();
  // The windows a time change was posted to, in order (also those that do not exist).
  std::vector<WindowHandle> TimeChangesPosted() const;
  // What sends to a handle without a window answer (default kNoWindow);
  // for example kTimeout for a hung client.
  void SetSendResult(WindowHandle to, SendResult result);
  // A window that exists but does not answer: sends to it (copy-data,
  // command, close) reach no handler and time out, until set back.
  void SetNotAnswering(WindowHandle window, bool notAnswering);
  // How many sends timed out so far (each would have cost the send time-out).
  std::size_t TimedOutSends() const;
  // Timers: running ones with their period; Fire calls OnTimer when the
  // timer runs and returns whether it did.
  std::optional<std::uint32_t> TimerPeriod(WindowHandle window, std::uint32_t id) const;
  bool FireTimer(WindowHandle window, std::uint32_t id);
  bool quitRequested() const;
  bool Exists(WindowHandle window) const;

 private:
  struct Window {
    std::string className;
    std::string title;
    platform::IWindowHandler* handler;  // null for a peer
  };
  struct Posted {
    Message message;  // kind kPostedCommand, kClose, kTimeChange, kApp, kPosted
    std::function<void()> job;  // set for Post
  };
  platform::IWindowHandler* HandlerOf(WindowHandle window) const;
  platform::IWindowHandler* Receiver(WindowHandle to, SendResult* failure);
  void Record(const Message& m);
  bool Enqueue(Message m);
  bool DeliverOne();

  mutable std::mutex mu_;
  std::map<WindowHandle, Window> windows_;
  std::vector<WindowHandle> order_;  // creation order, for LookUpWindow
  WindowHandle next_ = kFirstHandle;
  std::vector<Message> messages_;
  std::deque<Posted> posted_;
  std::map<WindowHandle, SendResult> sendResults_;
  std::set<WindowHandle> notAnswering_;
  std::size_t timedOutSends_ = 0;
  int timerStarts_ = 0;
  int quitCalls_ = 0;
  std::map<std::pair<WindowHandle, std::uint32_t>, std::uint32_t> timers_;
  std::vector<std::string> registered_;  // index + 0xC000 is the number
  bool quit_ = false;
  int quitCode_ = 0;
};

}  // namespace hestara::fakes
