/*
 * Keeps a window system in memory and reaches window handlers by direct calls. Copy-data, command
 * and close sends are recorded and then run the handler at once on the caller's thread, while
 * posts wait in one queue that DeliverOne, Pump or Run empties in order on the thread that calls
 * them. Handlers, queued jobs and onMessage run with mu_ released, so they may call back into the
 * system. A window with a null handler is a peer: it can be found and sent to, but no code runs
 * for it. Timers are only table entries until FireTimer is called.
 */
#include "tests/fakes/fake_windows.h"

#include <algorithm>

namespace hestara::fakes {
namespace {
// Only A to Z are folded; other bytes must match exactly. Both ends are given to std::equal, so
// "ab" and "abc" differ rather than one being read past its end.
bool SameText(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}
}  // namespace

using platform::WindowHandle;
using platform::SendResult;

// Null means either no such window or a peer. The pointer is used after the lock is released, so
// the handler object must outlive the call made through it.
platform::IWindowHandler* FakeWindowSystem::HandlerOf(WindowHandle window) const {
  std::lock_guard lock(mu_);
  auto it = windows_.find(window);
  return it == windows_.end() ? nullptr : it->second.handler;
}

// The handler that a send reaches: none for a window that does not answer
// (result kTimeout) or that does not exist (its set result, else kNoWindow).
platform::IWindowHandler* FakeWindowSystem::Receiver(WindowHandle to, SendResult* failure) {
  std::lock_guard lock(mu_);
  SendResult result = SendResult::kNoWindow;
  // Tested before the window table, so a handle marked as not answering times out whether or not a
  // window has it.
  if (notAnswering_.count(to) != 0) {
    result = SendResult::kTimeout;
  } else if (auto it = windows_.find(to); it != windows_.end()) {
    *failure = SendResult::kOk;  // a peer has no handler here: answered elsewhere
    // A peer comes back as null with *failure set to kOk, so callers cannot take null alone as a
    // failure.
    return it->second.handler;
  } else if (auto set = sendResults_.find(to); set != sendResults_.end()) {
    // A result from SetSendResult counts only while no window has this handle; opening or adding
    // one there overrides it.
    result = set->second;
  }
  // Counts a timeout chosen through SetSendResult as well as one from a window that does not
  // answer.
  if (result == SendResult::kTimeout) ++timedOutSends_;
  *failure = result;
  return nullptr;
}

void FakeWindowSystem::Record(const Message& m) {
  // The hook runs before the message is stored, so Messages() called from it does not show this
  // one yet.
  if (onMessage) onMessage(m);
  std::lock_guard lock(mu_);
  messages_.push_back(m);
}

WindowHandle FakeWindowSystem::OpenWindow(std::string_view className, std::string_view title,
                                            platform::IWindowHandler& handler) {
  std::lock_guard lock(mu_);
  if (refuseOpen) return 0;
  while (windows_.count(next_)) ++next_;
  // The loop above has stepped over handles already taken through AddPeer: with next_ at 5 and a
  // peer on 5, this window gets 6.
  const WindowHandle h = next_++;
  windows_.emplace(h, Window{std::string(className), std::string(title), &handler});
  order_.push_back(h);
  return h;
}

void FakeWindowSystem::DestroyWindow(WindowHandle window) {
  std::lock_guard lock(mu_);
  windows_.erase(window);
  std::erase(order_, window);
  // Timers are keyed by window and id, so all of this window's timers go with it. Its queued
  // messages stay and are dropped when their turn comes.
  std::erase_if(timers_, [&](const auto& t) { return t.first.first == window; });
}

// Searches in the order the windows were added and returns the first match, or 0. A missing
// criterion matches everything, so with neither given the first window is returned.
WindowHandle FakeWindowSystem::LookUpWindow(std::optional<std::string_view> className,
                                          std::optional<std::string_view> title) {
  std::lock_guard lock(mu_);
  for (WindowHandle h : order_) {
    // at() would throw for a handle that is in order_ alone, so the two containers must be changed
    // together, as OpenWindow, DestroyWindow and AddPeer do.
    const Window& w = windows_.at(h);
    if (className && !SameText(*className, w.className)) continue;
    if (title && !SameText(*title, w.title)) continue;
    return h;
  }
  return 0;
}

SendResult FakeWindowSystem::SendCopyData(WindowHandle to, WindowHandle from, std::uint32_t code,
                                          std::span<const std::uint8_t> data, std::uint32_t* reply) {
  // Recorded before the receiver is looked up, so sends that fail or time out appear in the
  // messages too.
  Record(Message{Kind::kCopyData, to, from, code, {data.begin(), data.end()}, 0, 0});
  SendResult failure = SendResult::kNoWindow;
  platform::IWindowHandler* handler = Receiver(to, &failure);
  if (!handler) {
    // A peer answers with the preset peerReply. On a real failure *reply is left untouched.
    if (failure == SendResult::kOk && reply) *reply = peerReply;
    return failure;
  }
  const std::uint32_t value = handler->OnCopyData(from, code, data);
  if (reply) *reply = value;
  return SendResult::kOk;
}

SendResult FakeWindowSystem::SendCommand(WindowHandle to, std::uint32_t wParam, std::uint32_t lParam) {
  Record(Message{Kind::kSentCommand, to, 0, 0, {}, wParam, lParam});
  SendResult failure = SendResult::kNoWindow;
  platform::IWindowHandler* handler = Receiver(to, &failure);
  // For a peer this returns kOk although nothing ran.
  if (!handler) return failure;
  handler->OnCommand(wParam, lParam);
  return SendResult::kOk;
}

// Shared by the message posts. A window marked as not answering still gets its posts queued, since
// only sends consult that mark.
bool FakeWindowSystem::Enqueue(Message m) {
  if (onMessage) onMessage(m);
  std::lock_guard lock(mu_);
  messages_.push_back(m);
  // The message is already recorded here, so a post to a missing window shows in Messages()
  // although it returns false and is never delivered.
  if (!windows_.count(m.to)) return false;
  // Moved only now, because the record above needed its own copy.
  posted_.push_back(Posted{std::move(m), {}});
  return true;
}

bool FakeWindowSystem::PostCommand(WindowHandle to, std::uint32_t wParam, std::uint32_t lParam) {
  return Enqueue(Message{Kind::kPostedCommand, to, 0, 0, {}, wParam, lParam});
}

bool FakeWindowSystem::PostClose(WindowHandle to) { return Enqueue(Message{Kind::kClose, to}); }

void FakeWindowSystem::SendCopyDataToEach(std::span<const WindowHandle> to, WindowHandle from, std::uint32_t code,
                                          std::span<const std::uint8_t> data, std::vector<SendResult>* results,
                                          std::vector<std::uint32_t>* replies) {
  results->assign(to.size(), SendResult::kFailed);
  replies->assign(to.size(), 0);
  // The sends run one after another in the order given, each finished before the next starts. A
  // failed one keeps the reply of 0 set above, and a window listed twice is sent to twice.
  for (std::size_t i = 0; i < to.size(); ++i) (*results)[i] = SendCopyData(to[i], from, code, data, &(*replies)[i]);
}

// Leaves no record and ignores the not-answering mark. A peer gives kFailed here, unlike the other
// sends, and *lines changes only on success.
SendResult FakeWindowSystem::RequestScreenText(WindowHandle to, std::vector<std::string>* lines) {
  platform::IWindowHandler* handler = nullptr;
  {
    std::lock_guard lock(mu_);
    const auto it = windows_.find(to);
    if (it == windows_.end()) return SendResult::kNoWindow;
    handler = it->second.handler;
  }
  if (handler == nullptr) return SendResult::kFailed;
  *lines = handler->ScreenText();
  return SendResult::kOk;
}

SendResult FakeWindowSystem::SendClose(WindowHandle to) {
  Record(Message{Kind::kSentClose, to});
  SendResult failure = SendResult::kNoWindow;
  platform::IWindowHandler* handler = Receiver(to, &failure);
  if (!handler) return failure;
  // This only tells the handler; the window stays in the table until DestroyWindow is called.
  handler->OnClose();
  return SendResult::kOk;
}

bool FakeWindowSystem::PostTimeChange(WindowHandle to) { return Enqueue(Message{Kind::kTimeChange, to}); }

bool FakeWindowSystem::PostPrivateMessage(WindowHandle to, std::uint32_t message, std::uint32_t wParam,
                                      std::uint32_t lParam) {
  return Enqueue(Message{Kind::kApp, to, 0, message, {}, wParam, lParam});
}

// A number is the name's index in registered_ plus kFirstRegisteredMessage. If "Foo" and "Bar" are
// registered first, they get first + 0 and first + 1, and "FOO" then gets first + 0 again. 0 means
// refused.
std::uint32_t FakeWindowSystem::RegisterMessage(std::string_view name) {
  if (name.empty() || name.size() > platform::kMaxMessageName) return 0;
  auto lower = [](std::string_view text) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  };
  std::lock_guard lock(mu_);
  for (std::size_t i = 0; i < registered_.size(); ++i) {
    if (lower(registered_[i]) == lower(name)) return platform::kFirstRegisteredMessage + static_cast<std::uint32_t>(i);
  }
  // The next number would be first + size, so the last number of the range can still be given out
  // and the one after it is refused.
  if (platform::kFirstRegisteredMessage + registered_.size() > platform::kLastRegisteredMessage) return 0;
  registered_.emplace_back(name);
  return platform::kFirstRegisteredMessage + static_cast<std::uint32_t>(registered_.size() - 1);
}

std::string FakeWindowSystem::RegisteredMessageName(std::uint32_t message) {
  std::lock_guard lock(mu_);
  // Must come before the subtraction, which is unsigned and would wrap to a huge index for smaller
  // numbers.
  if (message < platform::kFirstRegisteredMessage) return {};
  const std::size_t index = message - platform::kFirstRegisteredMessage;
  // The name comes back spelled as it was first registered, and empty for a number not given out
  // yet.
  return index < registered_.size() ? registered_[index] : std::string();
}

FakeWindowSystem::SendResult FakeWindowSystem::PostWindowMessage(WindowHandle to, std::uint32_t message, std::uint32_t wParam,
                                         std::uint32_t lParam) {
  return Enqueue(Message{Kind::kPosted, to, 0, message, {}, wParam, lParam}) ? SendResult::kOk : SendResult::kNoWindow;
}

FakeWindowSystem::SendResult FakeWindowSystem::PostWindowText(WindowHandle to, std::uint32_t message,
                                                              std::uint32_t wParam, std::uint32_t lParam,
                                                              std::string_view text) {
  // Checked before Enqueue, so a text that is too long is not even recorded; one of exactly the
  // limit passes.
  if (text.size() > platform::kMaxPostedText) return SendResult::kFailed;
  // The text is copied into the message, so the caller's view need not last until delivery.
  return Enqueue(Message{Kind::kPostedText, to, 0, message, std::vector<std::uint8_t>(text.begin(), text.end()),
                         wParam, lParam})
             ? SendResult::kOk
             : SendResult::kNoWindow;
}

bool FakeWindowSystem::SetTimer(WindowHandle window, std::uint32_t id, std::uint32_t milliseconds) {
  std::lock_guard lock(mu_);
  if (!windows_.count(window)) return false;
  // Setting a timer that exists replaces its period, leaving one entry, while timerStarts_ goes up
  // again.
  timers_[{window, id}] = milliseconds;
  ++timerStarts_;
  return true;
}

void FakeWindowSystem::KillTimer(WindowHandle window, std::uint32_t id) {
  std::lock_guard lock(mu_);
  timers_.erase({window, id});
}

void FakeWindowSystem::Post(std::function<void()> fn) {
  std::lock_guard lock(mu_);
  // A job shares the queue with the messages and runs in its turn, but is not recorded. DeliverOne
  // looks at the job first, so the message kind here plays no part.
  posted_.push_back(Posted{Message{Kind::kApp}, std::move(fn)});
}

bool FakeWindowSystem::DeliverOne() {
  Posted p;
  {
    std::lock_guard lock(mu_);
    if (posted_.empty()) return false;
    // Taken off the queue before it runs and with the lock released, so the code it runs can post
    // more or deliver further entries itself.
    p = std::move(posted_.front());
    posted_.pop_front();
  }
  if (p.job) {
    p.job();
    return true;
  }
  // Looked up at delivery, not when posted. An entry for a peer is dropped the same way as one for
  // a window that has gone, and still counts as delivered.
  platform::IWindowHandler* handler = HandlerOf(p.message.to);
  if (!handler) return true;  // the window went meanwhile: dropped
  switch (p.message.kind) {
    case Kind::kPostedCommand: handler->OnCommand(p.message.wParam, p.message.lParam); break;
    case Kind::kClose: handler->OnClose(); break;
    case Kind::kTimeChange: handler->OnTimeChange(); break;
    case Kind::kApp: handler->OnAppMessage(p.message.code, p.message.wParam, p.message.lParam); break;
    case Kind::kPosted: handler->OnPostedMessage(p.message.code, p.message.wParam, p.message.lParam); break;
    case Kind::kPostedText:
      // The view points into p's own bytes, so it is valid only during this call; a handler that
      // keeps the text must copy it.
      handler->OnPostedText(p.message.code, p.message.wParam, p.message.lParam,
                            std::string_view(reinterpret_cast<const char*>(p.message.data.data()),
                                             p.message.data.size()));
      break;
    default: break;
  }
  return true;
}

// Also delivers what handlers post meanwhile, so it does not end while each delivery posts
// another. The count includes jobs and dropped messages, and a quit request does not stop it.
std::size_t FakeWindowSystem::Pump() {
  std::size_t n = 0;
  while (DeliverOne()) ++n;
  return n;
}

int FakeWindowSystem::Run() {
  for (;;) {
    {
      std::lock_guard lock(mu_);
      // Checked before each delivery: with three messages queued and the second calling Quit, Run
      // returns and the third stays pending. Clearing the flag lets Run be called again.
      if (quit_) {
        quit_ = false;
        return quitCode_;
      }
    }
    // An empty queue ends the loop with kNoQuit instead of blocking. A Quit from the last entry is
    // still seen, because the flag is checked once more first.
    if (!DeliverOne()) return kNoQuit;
  }
}

void FakeWindowSystem::Quit(int exitCode) {
  std::lock_guard lock(mu_);
  quit_ = true;
  // A second Quit before Run picks up the first replaces its code, while quitCalls_ counts both.
  quitCode_ = exitCode;
  ++quitCalls_;
}

std::size_t FakeWindowSystem::PendingCount() const {
  std::lock_guard lock(mu_);
  return posted_.size();
}

std::vector<FakeWindowSystem::Message> FakeWindowSystem::Messages() const {
  std::lock_guard lock(mu_);
  return messages_;
}

std::vector<FakeWindowSystem::Message> FakeWindowSystem::MessagesTo(WindowHandle to) const {
  std::lock_guard lock(mu_);
  std::vector<Message> out;
  for (const auto& m : messages_) {
    if (m.to == to) out.push_back(m);
  }
  return out;
}

void FakeWindowSystem::ClearMessages() {
  std::lock_guard lock(mu_);
  messages_.clear();
}

void FakeWindowSystem::SetSendResult(WindowHandle to, SendResult result) {
  std::lock_guard lock(mu_);
  sendResults_[to] = result;
}

void FakeWindowSystem::SetNotAnswering(WindowHandle window, bool notAnswering) {
  std::lock_guard lock(mu_);
  if (notAnswering) {
    notAnswering_.insert(window);
  } else {
    notAnswering_.erase(window);
  }
}

std::size_t FakeWindowSystem::TimedOutSends() const {
  std::lock_guard lock(mu_);
  return timedOutSends_;
}

std::optional<std::uint32_t> FakeWindowSystem::TimerPeriod(WindowHandle window, std::uint32_t id) const {
  std::lock_guard lock(mu_);
  auto it = timers_.find({window, id});
  if (it == timers_.end()) return std::nullopt;
  return it->second;
}

bool FakeWindowSystem::FireTimer(WindowHandle window, std::uint32_t id) {
  // TimerPeriod and HandlerOf each lock mu_ themselves, so it must not be held here.
  if (!TimerPeriod(window, id)) return false;
  platform::IWindowHandler* handler = HandlerOf(window);
  if (!handler) return false;
  // The timer stays set and its period is not consulted, so a test can fire it as often as it
  // likes until it is killed.
  handler->OnTimer(id);
  return true;
}

bool FakeWindowSystem::quitRequested() const {
  std::lock_guard lock(mu_);
  // Goes back to false once Run has returned with the exit code.
  return quit_;
}

bool FakeWindowSystem::Exists(WindowHandle window) const {
  std::lock_guard lock(mu_);
  return windows_.count(window) != 0;
}

// Built from the recorded messages, so it includes posts to missing windows and is emptied by
// ClearMessages.
std::vector<WindowHandle> FakeWindowSystem::TimeChangesPosted() const {
  std::lock_guard lock(mu_);
  std::vector<WindowHandle> out;
  for (const auto& m : messages_) {
    if (m.kind == Kind::kTimeChange) out.push_back(m.to);
  }
  return out;
}

WindowHandle FakeWindowSystem::AddPeer(std::string className, std::string title, WindowHandle handle) {
  std::lock_guard lock(mu_);
  if (handle == 0) {
    while (windows_.count(next_)) ++next_;
    handle = next_++;
  }
  // Checked before the assignment below, which would itself create the entry. A handle already in
  // use keeps its place in the search order and becomes a peer with the new names.
  if (!windows_.count(handle)) order_.push_back(handle);
  windows_[handle] = Window{std::move(className), std::move(title), nullptr};
  return handle;
}

std::vector<FakeWindowSystem::Message> FakeWindowSystem::MessagesOf(Kind kind) const {
  std::lock_guard lock(mu_);
  std::vector<Message> out;
  for (const auto& m : messages_) {
    if (m.kind == kind) out.push_back(m);
  }
  return out;
}

std::vector<FakeWindowSystem::Message> FakeWindowSystem::TakeMessagesOf(Kind kind) {
  std::lock_guard lock(mu_);
  std::vector<Message> out;
  // Moves the matching records out in order and leaves the others in theirs. The delivery queue is
  // separate, so a message taken here is still delivered.
  std::erase_if(messages_, [&](const Message& m) {
    if (m.kind != kind) return false;
    out.push_back(m);
    return true;
  });
  return out;
}

int FakeWindowSystem::QuitCalls() const {
  std::lock_guard lock(mu_);
  return quitCalls_;
}

int FakeWindowSystem::TimerStarts() const {
  std::lock_guard lock(mu_);
  return timerStarts_;
}

}  // namespace hestara::fakes
