#include "platform/posix/posix_window_system.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "platform/posix/endpoint.h"
#include "platform/posix/endpoint_server.h"
#include "platform/posix/registered_messages.h"
#include "platform/posix/wire.h"
#include "platform/trace_line.h"

namespace hestara::platform {
namespace {

namespace ep = posix::endpoint;
namespace wire = posix::wire;
using Clock = ep::Clock;
static_assert(kMaxCopyDataBytes == wire::kMaxCopyData);
constexpr std::uint32_t kQueryTimeoutMs = 1000;

std::string Hex(WindowHandle handle) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%08x", handle);
  return text;
}

bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Copy-data up to this size goes to several windows side by side (a frame
// a socket's buffer takes at once); larger data goes to one after the other.
constexpr std::size_t kMaxSideBySideData = 16 * 1024;

// The time left until when, to the nanosecond, for ppoll: a timer fires at
// its due time, not at the next whole millisecond after it.
timespec TimeUntil(Clock::time_point when) {
  const auto left = std::max<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(when - Clock::now()).count(), 0);
  return timespec{static_cast<time_t>(left / 1000000000), static_cast<long>(left % 1000000000)};
}

class PosixWindowSystem final : public IWindowSystem {
 public:
  explicit PosixWindowSystem(const PosixWindowOptions& options)
      : dir_(ep::ResolveRuntimeDir(options.runtimeDir)),
        timeout_(std::max<std::uint32_t>(options.sendTimeoutMs, 1)),
        unansweredRetry_(options.unansweredRetryMs),
        trace_(options.trace),
        loopThread_(std::this_thread::get_id()),
        server_({[this](WindowHandle h) { return Describe(h); },
                 [this](WindowHandle h, wire::Request&& r, ep::Fd& fd, posix::PayloadBudget::Share& share) {
                   return Deliver(h, std::move(r), fd, share);
                 },
                 [this](const std::string& line) { Trace(line); }},
                std::chrono::milliseconds(timeout_) + std::chrono::seconds(1)) {
    std::string error;
    dirOk_ = ep::PrepareRuntimeDir(dir_, &error);
    if (!dirOk_) Trace("windows: " + error);
  }

  ~PosixWindowSystem() override {
    server_.Stop();
    std::deque<SyncItem> pending;
    {
      std::lock_guard lock(mu_);
      for (auto& [handle, w] : windows_) ::unlink(w.path.c_str());
      windows_.clear();
      pending.swap(sync_);
    }
    for (auto& item : pending) Complete(item, SendResult::kNoWindow, 0);
  }

  WindowHandle OpenWindow(std::string_view className, std::string_view title,
                            IWindowHandler& handler) override {
    if (!dirOk_) {
      Trace("windows: no usable runtime directory, window \"" + std::string(title) + "\" not created");
      return 0;
    }
    if (className.size() > wire::kMaxName || title.size() > wire::kMaxName) {
      Trace("windows: class name or title too long");
      return 0;
    }
    for (int attempt = 0; attempt < 64; ++attempt) {
      const WindowHandle handle = ep::NextHandleCandidate();
      bool taken = false;
      std::string error;
      ep::Fd fd = ep::ClaimEndpoint(dir_, handle, &taken, &error);
      if (!fd) {
        if (taken) continue;
        Trace("windows: " + error);
        return 0;
      }
      {
        std::lock_guard lock(mu_);
        windows_.emplace(handle, Window{std::string(className), std::string(title), &handler,
                                        ep::EndpointPath(dir_, handle)});
      }
      server_.Add(handle, std::move(fd));
      return handle;
    }
    Trace("windows: no free window handle");
    return 0;
  }

  void DestroyWindow(WindowHandle window) override {
    std::vector<SyncItem> orphans;
    {
      std::lock_guard lock(mu_);
      auto it = windows_.find(window);
      if (it == windows_.end()) return;
      ::unlink(it->second.path.c_str());
      windows_.erase(it);
      std::erase_if(timers_, [&](const auto& t) { return t.first.first == window; });
      std::erase_if(posted_, [&](const PostItem& p) { return p.to == window; });
      for (auto i = sync_.begin(); i != sync_.end();) {
        if (i->to == window) {
          orphans.push_back(std::move(*i));
          i = sync_.erase(i);
        } else {
          ++i;
        }
      }
    }
    server_.Remove(window);
    for (auto& item : orphans) Complete(item, SendResult::kNoWindow, 0);
  }

  WindowHandle LookUpWindow(std::optional<std::string_view> className,
                          std::optional<std::string_view> title) override {
    if (!dirOk_) return 0;
    ep::RemoveDeadLeftovers(dir_);
    const auto entries = ep::ListEndpointEntries(dir_);
    ForgetUnlisted(entries);
    auto matches = [&](const wire::Info& info) {
      return (!className || SameText(*className, info.className)) && (!title || SameText(*title, info.title));
    };
    // What is known of each endpoint; those met before the first known match
    // that have never answered are asked, all at once.
    const auto now = Clock::now();
    std::vector<std::optional<wire::Info>> infos(entries.size());
    std::vector<std::size_t> ask;
    std::vector<bool> answeredOrFailed(entries.size(), false);
    std::size_t silent = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      infos[i] = LocalInfo(entries[i].handle);
      if (!infos[i]) infos[i] = Known(entries[i]);
      if (infos[i]) {
        if (infos[i]->handle == entries[i].handle && matches(*infos[i])) break;
        continue;
      }
      if (StillUnanswered(entries[i], now)) {
        ++silent;
        continue;
      }
      ask.push_back(i);
    }
    // Enough is known once the first match in the list's order has answered
    // and everything before it has answered or cannot.
    auto decided = [&]() {
      for (std::size_t i = 0; i < entries.size(); ++i) {
        if (infos[i]) {
          if (infos[i]->handle == entries[i].handle && matches(*infos[i])) return true;
        } else if (std::find(ask.begin(), ask.end(), i) != ask.end() && !answeredOrFailed[i]) {
          return false;
        }
      }
      return false;
    };
    silent += QueryRemote(entries, ask, &infos, &answeredOrFailed, decided);
    {
      std::lock_guard lock(knownMu_);
      lastUnanswered_ = silent;
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (infos[i] && infos[i]->handle == entries[i].handle && matches(*infos[i])) return entries[i].handle;
    }
    return 0;
  }

  std::size_t UnansweredWindows() override {
    std::lock_guard lock(knownMu_);
    return lastUnanswered_;
  }

  SendResult SendCopyData(WindowHandle to, WindowHandle from, std::uint32_t code,
                          std::span<const std::uint8_t> data, std::uint32_t* reply) override {
    std::uint32_t value = 0;
    SendResult result;
    if (data.size() > wire::kMaxCopyData) {  // to a window of this process too: the limit is the same for all
      Trace("windows: copy-data of " + std::to_string(data.size()) + " bytes is larger than the limit");
      result = SendResult::kFailed;
    } else if (IsLocal(to)) {
      SyncItem item{SyncKind::kCopyData, to, from, code, 0, 0, {}, {}, nullptr};
      result = SendLocal(std::move(item), data, &value);
    } else {
      result = SendRemote(to, wire::EncodeCopyData(to, from, code, data), &value);
    }
    if (reply && result == SendResult::kOk) *reply = value;
    return result;
  }

  void SendCopyDataToEach(std::span<const WindowHandle> to, WindowHandle from, std::uint32_t code,
                          std::span<const std::uint8_t> data, std::vector<SendResult>* results,
                          std::vector<std::uint32_t>* replies) override {
    results->assign(to.size(), SendResult::kFailed);
    replies->assign(to.size(), 0);
    if (data.size() > kMaxSideBySideData) {
      // Larger than a socket takes at once: one after the other.
      for (std::size_t i = 0; i < to.size(); ++i) (*results)[i] = SendCopyData(to[i], from, code, data, &(*replies)[i]);
      return;
    }
    // Every remote window's frame is written as soon as it is connected
    // (so the first ones are handled while the others are connected), all
    // before any reply is read.
    std::vector<ep::Fd> conns;
    std::vector<int> fds;
    std::vector<std::size_t> of;  // the target of each connection
    std::vector<std::size_t> local;
    for (std::size_t i = 0; i < to.size(); ++i) {
      if (IsLocal(to[i])) {
        local.push_back(i);
        continue;
      }
      ep::Fd fd;
      const SendResult connected = ConnectTo(to[i], &fd);
      if (connected != SendResult::kOk) {
        (*results)[i] = connected;
        continue;
      }
      // A peer that refuses takes the frame only in part, or not at all;
      // its answer (a refusal) is still read below.
      [[maybe_unused]] const bool written = ep::WriteNow(fd.get(), wire::EncodeCopyData(to[i], from, code, data));
      fds.push_back(fd.get());
      conns.push_back(std::move(fd));
      of.push_back(i);
    }
    if (!fds.empty()) {
      const std::vector<std::span<const std::uint8_t>> requests(fds.size());  // written above
      std::vector<wire::FrameReader> readers;
      const bool onLoop = IsLoopThread();
      const auto status = ep::ExchangeEach(fds, requests, Clock::now() + std::chrono::milliseconds(timeout_),
                                           onLoop ? &loopWake_ : nullptr, [this] { ServeSent(); }, &readers);
      for (std::size_t k = 0; k < fds.size(); ++k) {
        const std::size_t i = of[k];
        SendResult result = ExchangeOutcome(to[i], status[k], readers[k]);
        std::uint32_t value = 0;
        if (result == SendResult::kOk) result = ReplyResult(to[i], readers[k], &value);
        (*results)[i] = result;
        if (result == SendResult::kOk) (*replies)[i] = value;
      }
    }
    for (const std::size_t i : local) {
      std::uint32_t value = 0;
      SyncItem item{SyncKind::kCopyData, to[i], from, code, 0, 0, {}, {}, nullptr};
      (*results)[i] = SendLocal(std::move(item), data, &value);
      if ((*results)[i] == SendResult::kOk) (*replies)[i] = value;
    }
  }

  bool PostCommand(WindowHandle to, std::uint32_t wParam, std::uint32_t lParam) override {
    if (PostLocal(PostItem{PostKind::kCommand, to, 0, wParam, lParam, {}})) return true;
    return !IsLocal(to) && SendRemote(to, wire::EncodeCommand(wire::Kind::kPostCommand, to, wParam, lParam),
                                      nullptr) == SendResult::kOk;
  }

  SendResult SendCommand(WindowHandle to, std::uint32_t wParam, std::uint32_t lParam) override {
    if (IsLocal(to)) {
      return SendLocal(SyncItem{SyncKind::kCommand, to, 0, 0, wParam, lParam, {}, {}, nullptr}, {}, nullptr);
    }
    return SendRemote(to, wire::EncodeCommand(wire::Kind::kSendCommand, to, wParam, lParam), nullptr);
  }

  bool PostClose(WindowHandle to) override {
    if (PostLocal(PostItem{PostKind::kClose, to, 0, 0, 0, {}})) return true;
    return !IsLocal(to) &&
           SendRemote(to, wire::EncodeNotice(wire::Kind::kPostClose, to), nullptr) == SendResult::kOk;
  }

  SendResult SendClose(WindowHandle to) override {
    if (IsLocal(to)) return SendLocal(SyncItem{SyncKind::kClose, to, 0, 0, 0, 0, {}, {}, nullptr}, {}, nullptr);
    return SendRemote(to, wire::EncodeNotice(wire::Kind::kSendClose, to), nullptr);
  }

  bool PostTimeChange(WindowHandle to) override {
    if (PostLocal(PostItem{PostKind::kTimeChange, to, 0, 0, 0, {}})) return true;
    return !IsLocal(to) &&
           SendRemote(to, wire::EncodeNotice(wire::Kind::kPostTimeChange, to), nullptr) == SendResult::kOk;
  }

  bool PostPrivateMessage(WindowHandle to, std::uint32_t message, std::uint32_t wParam,
                      std::uint32_t lParam) override {
    return PostLocal(PostItem{PostKind::kApp, to, message, wParam, lParam, {}});
  }

  std::uint32_t RegisterMessage(std::string_view name) override {
    if (!dirOk_) return 0;
    std::string error;
    const std::uint32_t number = messageTable_.Register(name, &error);
    if (!number && !error.empty()) Trace("windows: message \"" + std::string(name.substr(0, kMaxMessageName)) + "\" not registered: " + error);
    return number;
  }

  std::string RegisteredMessageName(std::uint32_t message) override {
    return dirOk_ ? messageTable_.NameOf(message) : std::string();
  }

  SendResult PostWindowMessage(WindowHandle to, std::uint32_t message, std::uint32_t wParam,
                               std::uint32_t lParam) override {
    if (PostLocal(PostItem{PostKind::kMessage, to, message, wParam, lParam, {}})) return SendResult::kOk;
    return SendRemote(to, wire::EncodePostMessage(to, message, wParam, lParam), nullptr);
  }

  SendResult PostWindowText(WindowHandle to, std::uint32_t message, std::uint32_t wParam, std::uint32_t lParam,
                            std::string_view text) override {
    if (text.size() > kMaxPostedText) return SendResult::kFailed;
    if (PostLocal(PostItem{PostKind::kText, to, message, wParam, lParam, {}, std::string(text)})) {
      return SendResult::kOk;
    }
    return SendRemote(to, wire::EncodePostMessage(to, message, wParam, lParam, text), nullptr);
  }

  bool SetTimer(WindowHandle window, std::uint32_t id, std::uint32_t milliseconds) override {
    {
      std::lock_guard lock(mu_);
      if (!windows_.count(window)) return false;
      const std::chrono::milliseconds period(std::max<std::uint32_t>(milliseconds, 1));
      timers_[{window, id}] = Timer{Clock::now() + period, period};
    }
    loopWake_.Signal();
    return true;
  }

  void KillTimer(WindowHandle window, std::uint32_t id) override {
    std::lock_guard lock(mu_);
    timers_.erase({window, id});
  }

  void Post(std::function<void()> fn) override {
    bool wake = false;
    {
      std::lock_guard lock(mu_);
      posted_.push_back(PostItem{PostKind::kJob, 0, 0, 0, 0, std::move(fn)});
      wake = TakeLoopAsleep();
    }
    if (wake) loopWake_.Signal();
  }

  int Run() override {
    {
      std::lock_guard lock(mu_);
      loopThread_ = std::this_thread::get_id();
    }
    for (;;) {
      std::unique_lock lock(mu_);
      loopAsleep_ = false;
      if (quit_) {
        quit_ = false;
        return quitCode_;
      }
      if (!sync_.empty()) {
        SyncItem item = std::move(sync_.front());
        sync_.pop_front();
        lock.unlock();
        DispatchSync(item);
        continue;
      }
      if (!posted_.empty()) {
        PostItem item = std::move(posted_.front());
        posted_.pop_front();
        lock.unlock();
        DispatchPosted(item);
        continue;
      }
      const auto now = Clock::now();
      auto next = timers_.end();
      for (auto it = timers_.begin(); it != timers_.end(); ++it) {
        if (next == timers_.end() || it->second.due < next->second.due) next = it;
      }
      if (next != timers_.end() && next->second.due <= now) {
        next->second.due = now + next->second.period;
        const auto [window, id] = next->first;
        IWindowHandler* handler = HandlerLocked(window);
        lock.unlock();
        if (handler) handler->OnTimer(id);
        continue;
      }
      const bool bTimer = next != timers_.end();
      const timespec wait = bTimer ? TimeUntil(next->second.due) : timespec{};
      loopAsleep_ = true;
      lock.unlock();
      pollfd p{loopWake_.get(), POLLIN, 0};
      ::ppoll(&p, 1, bTimer ? &wait : nullptr, nullptr);
      loopWake_.Drain();
    }
  }

  void Quit(int exitCode) override {
    {
      std::lock_guard lock(mu_);
      quit_ = true;
      quitCode_ = exitCode;
    }
    loopWake_.Signal();
  }

 private:
  struct Window {
    std::string className;
    std::string title;
    IWindowHandler* handler;
    std::string path;
  };
  struct Completion {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    SendResult result = SendResult::kFailed;
    std::uint32_t value = 0;
  };
  enum class SyncKind { kCopyData, kCommand, kClose, kScreenText };
  // A request whose sender waits: from a peer (replyFd) or from another
  // thread of this process (local).
  struct SyncItem {
    SyncKind kind;
    WindowHandle to;
    WindowHandle from;
    std::uint32_t code;
    std::uint32_t wParam;
    std::uint32_t lParam;
    std::vector<std::uint8_t> data;
    ep::Fd replyFd;
    std::shared_ptr<Completion> local;
    // A large request's share of the endpoints' payload budget: given back
    // when the item (and its bytes) goes.
    posix::PayloadBudget::Share share = {};
  };
  enum class PostKind { kCommand, kClose, kTimeChange, kApp, kMessage, kText, kJob };
  struct PostItem {
    PostKind kind;
    WindowHandle to;
    std::uint32_t message;
    std::uint32_t wParam;
    std::uint32_t lParam;
    std::function<void()> fn;
    std::string text;  // kText
  };
  struct Timer {
    Clock::time_point due;
    std::chrono::milliseconds period;
  };

  void Trace(const std::string& line) const { TraceLine(trace_, line); }

  bool IsLocal(WindowHandle handle) {
    std::lock_guard lock(mu_);
    return windows_.count(handle) != 0;
  }

  bool IsLoopThread() {
    std::lock_guard lock(mu_);
    return loopThread_ == std::this_thread::get_id();
  }

  IWindowHandler* HandlerLocked(WindowHandle handle) {
    auto it = windows_.find(handle);
    return it == windows_.end() ? nullptr : it->second.handler;
  }

  IWindowHandler* Handler(WindowHandle handle) {
    std::lock_guard lock(mu_);
    return HandlerLocked(handle);
  }

  void Complete(SyncItem& item, SendResult result, std::uint32_t value) {
    if (item.replyFd) {
      const auto status = result == SendResult::kOk ? wire::Status::kOk : wire::Status::kNoWindow;
      ep::WriteNow(item.replyFd.get(), wire::EncodeReply(status, value));
      item.replyFd.reset();
    }
    if (item.local) {
      std::lock_guard lock(item.local->m);
      item.local->done = true;
      item.local->result = result;
      item.local->value = value;
      item.local->cv.notify_all();
    }
  }

  void DispatchSync(SyncItem& item) {
    IWindowHandler* handler = Handler(item.to);
    if (!handler) {
      Complete(item, SendResult::kNoWindow, 0);
      return;
    }
    std::uint32_t value = 0;
    switch (item.kind) {
      case SyncKind::kCopyData: value = handler->OnCopyData(item.from, item.code, item.data); break;
      case SyncKind::kCommand: handler->OnCommand(item.wParam, item.lParam); break;
      case SyncKind::kClose: handler->OnClose(); break;
      case SyncKind::kScreenText:
        // Answered with the lines instead of a reply.
        if (item.replyFd) ep::WriteNow(item.replyFd.get(), wire::EncodeLines(handler->ScreenText()));
        item.replyFd.reset();
        break;
    }
    Complete(item, SendResult::kOk, value);
  }

  void DispatchPosted(PostItem& item) {
    if (item.kind == PostKind::kJob) {
      if (item.fn) item.fn();
      return;
    }
    IWindowHandler* handler = Handler(item.to);
    if (!handler) return;
    switch (item.kind) {
      case PostKind::kCommand: handler->OnCommand(item.wParam, item.lParam); break;
      case PostKind::kClose: handler->OnClose(); break;
      case PostKind::kTimeChange: handler->OnTimeChange(); break;
      case PostKind::kApp: handler->OnAppMessage(item.message, item.wParam, item.lParam); break;
      case PostKind::kMessage: handler->OnPostedMessage(item.message, item.wParam, item.lParam); break;
      case PostKind::kText: handler->OnPostedText(item.message, item.wParam, item.lParam, item.text); break;
      case PostKind::kJob: break;
    }
  }

  // Serves the sent requests that have arrived (a loop thread waiting in a send).
  void ServeSent() {
    for (;;) {
      std::unique_lock lock(mu_);
      if (sync_.empty()) return;
      SyncItem item = std::move(sync_.front());
      sync_.pop_front();
      lock.unlock();
      DispatchSync(item);
    }
  }

  SendResult SendLocal(SyncItem item, std::span<const std::uint8_t> data, std::uint32_t* value) {
    if (IsLoopThread()) {
      // On the loop thread: the handler runs at once, as a direct call.
      IWindowHandler* handler = Handler(item.to);
      if (!handler) return SendResult::kNoWindow;
      switch (item.kind) {
        case SyncKind::kCopyData: *value = handler->OnCopyData(item.from, item.code, data); break;
        case SyncKind::kCommand: handler->OnCommand(item.wParam, item.lParam); break;
        case SyncKind::kClose: handler->OnClose(); break;
        case SyncKind::kScreenText: break;  // asked for by RequestScreenText itself
      }
      return SendResult::kOk;
    }
    auto completion = std::make_shared<Completion>();
    item.data.assign(data.begin(), data.end());
    item.local = completion;
    {
      std::lock_guard lock(mu_);
      if (!windows_.count(item.to)) return SendResult::kNoWindow;
      sync_.push_back(std::move(item));
    }
    loopWake_.Signal();
    std::unique_lock lock(completion->m);
    if (!completion->cv.wait_for(lock, std::chrono::milliseconds(timeout_), [&] { return completion->done; })) {
      return SendResult::kTimeout;
    }
    if (value) *value = completion->value;
    return completion->result;
  }

  bool PostLocal(PostItem item) {
    bool wake = false;
    {
      std::lock_guard lock(mu_);
      if (!windows_.count(item.to)) return false;
      posted_.push_back(std::move(item));
      wake = TakeLoopAsleep();
    }
    if (wake) loopWake_.Signal();
    return true;
  }

  // With mu_ held, after queuing a posted item: whether the loop sleeps and
  // must be woken. A running loop looks at the queues before it sleeps again,
  // so a burst of posts (trace lines, tray changes) costs one wake-up.
  bool TakeLoopAsleep() {
    const bool asleep = loopAsleep_;
    loopAsleep_ = false;
    return asleep;
  }

  SendResult SendRemote(WindowHandle to, const std::vector<std::uint8_t>& frame, std::uint32_t* value) {
    wire::FrameReader reader;
    const SendResult sent = ExchangeRemote(to, frame, &reader);
    if (sent != SendResult::kOk) return sent;
    return ReplyResult(to, reader, value);
  }

  SendResult ReplyResult(WindowHandle to, const wire::FrameReader& reader, std::uint32_t* value) {
    const auto reply = wire::DecodeReply(reader.kind(), reader.payload());
    if (!reply) {
      Trace("windows: bad reply from window " + Hex(to));
      return SendResult::kFailed;
    }
    switch (reply->status) {
      case wire::Status::kOk:
        if (value) *value = reply->value;
        return SendResult::kOk;
      case wire::Status::kNoWindow: return SendResult::kNoWindow;
      case wire::Status::kRefused: return SendResult::kRefused;
      case wire::Status::kMalformed: return SendResult::kFailed;
    }
    return SendResult::kFailed;
  }

  SendResult RequestScreenText(WindowHandle to, std::vector<std::string>* lines) override {
    if (IsLocal(to)) {
      // Only the loop thread may run a handler of its own windows.
      if (!IsLoopThread()) return SendResult::kFailed;
      IWindowHandler* handler = Handler(to);
      if (!handler) return SendResult::kNoWindow;
      if (lines) *lines = handler->ScreenText();
      return SendResult::kOk;
    }
    wire::FrameReader reader;
    const SendResult sent = ExchangeRemote(to, wire::EncodeNotice(wire::Kind::kScreenText, to), &reader);
    if (sent != SendResult::kOk) return sent;
    if (reader.kind() != static_cast<std::uint32_t>(wire::Kind::kLines)) {
      const SendResult replied = ReplyResult(to, reader, nullptr);
      return replied == SendResult::kOk ? SendResult::kFailed : replied;
    }
    auto decoded = wire::DecodeLines(reader.kind(), reader.payload());
    if (!decoded) {
      Trace("windows: bad screen text from window " + Hex(to));
      return SendResult::kFailed;
    }
    if (lines) *lines = std::move(*decoded);
    return SendResult::kOk;
  }

  // Connects to the window's endpoint, writes the frame and reads the one
  // frame that answers it.
  SendResult ExchangeRemote(WindowHandle to, const std::vector<std::uint8_t>& frame, wire::FrameReader* reader) {
    ep::Fd fd;
    const SendResult connected = ConnectTo(to, &fd);
    if (connected != SendResult::kOk) return connected;
    const bool onLoop = IsLoopThread();
    const auto status = ep::Exchange(fd.get(), frame, Clock::now() + std::chrono::milliseconds(timeout_),
                                     onLoop ? &loopWake_ : nullptr, [this] { ServeSent(); }, reader);
    return ExchangeOutcome(to, status, *reader);
  }

  // Connects to the window's endpoint: kOk with *fd, or why not.
  SendResult ConnectTo(WindowHandle to, ep::Fd* fd) {
    if (to == 0 || !dirOk_) return SendResult::kNoWindow;
    const std::string path = ep::EndpointPath(dir_, to);
    std::string error;
    switch (ep::Connect(path, fd, &error)) {
      case ep::ConnectStatus::kOk: return SendResult::kOk;
      case ep::ConnectStatus::kGone: return SendResult::kNoWindow;
      case ep::ConnectStatus::kStale:
        ep::RemoveStale(path);
        return SendResult::kNoWindow;
      case ep::ConnectStatus::kOtherUser:
        Trace("windows: " + error);
        return SendResult::kRefused;
      case ep::ConnectStatus::kFailed:
        Trace("windows: " + error);
        return SendResult::kFailed;
    }
    return SendResult::kFailed;
  }

  // What an exchange with the window came to (its reply is not read here).
  SendResult ExchangeOutcome(WindowHandle to, ep::IoStatus status, const wire::FrameReader& reader) {
    switch (status) {
      case ep::IoStatus::kOk: break;
      case ep::IoStatus::kTimeout:
        Trace("windows: window " + Hex(to) + " did not answer within " + std::to_string(timeout_) + " ms");
        return SendResult::kTimeout;
      case ep::IoStatus::kClosed:
      case ep::IoStatus::kPending: return SendResult::kFailed;
      case ep::IoStatus::kBad:
        Trace("windows: bad reply from window " + Hex(to) + ": " + reader.error());
        return SendResult::kFailed;
    }
    return SendResult::kOk;
  }

  std::optional<wire::Info> LocalInfo(WindowHandle handle) {
    std::lock_guard lock(mu_);
    if (auto it = windows_.find(handle); it != windows_.end()) {
      return wire::Info{handle, it->second.className, it->second.title};
    }
    return std::nullopt;
  }

  // Asks the endpoints entries[ask...] for their class and title, side by
  // side, and fills (*infos)[i] for each one that answers. One that does not
  // answer within the query time is remembered as such and not asked again
  // for unansweredRetry_, so a stopped or hung program costs the caller one
  // wait per period, not one per lookup. Returns how many did not answer.
  // done[i] is set for every entry whose query has ended (answered or
  // failed), and enough, asked after each, ends the wait early when it says so.
  std::size_t QueryRemote(const std::vector<ep::EndpointEntry>& entries, const std::vector<std::size_t>& ask,
                          std::vector<std::optional<wire::Info>>* infos, std::vector<bool>* done,
                          const std::function<bool()>& enough) {
    std::vector<ep::Fd> conns;
    std::vector<int> fds;
    std::vector<std::size_t> of;  // the entry of each connection
    for (const std::size_t i : ask) {
      const std::string path = ep::EndpointPath(dir_, entries[i].handle);
      ep::Fd fd;
      switch (ep::Connect(path, &fd, nullptr)) {
        case ep::ConnectStatus::kOk: break;
        case ep::ConnectStatus::kStale:
          ep::RemoveStale(path);
          (*done)[i] = true;
          continue;
        default: (*done)[i] = true; continue;
      }
      fds.push_back(fd.get());
      conns.push_back(std::move(fd));
      of.push_back(i);
    }
    if (fds.empty()) return 0;
    const bool onLoop = IsLoopThread();
    // Queries are answered by the peer's I/O thread, never by its handlers,
    // so a short wait does.
    const auto wait = std::chrono::milliseconds(std::min<std::uint32_t>(timeout_, kQueryTimeoutMs));
    std::vector<wire::FrameReader> readers;
    auto take = [&](std::size_t k, ep::IoStatus st) {
      const ep::EndpointEntry& entry = entries[of[k]];
      (*done)[of[k]] = true;
      if (st != ep::IoStatus::kOk) return enough();
      auto info = wire::DecodeInfo(readers[k].kind(), readers[k].payload());
      const auto pid = ep::PeerPid(fds[k]);
      if (info && info->handle == entry.handle && pid) {
        std::lock_guard lock(knownMu_);
        known_[entry.handle] = KnownEndpoint{entry, *pid, *info};
        unanswered_.erase(entry.handle);
      }
      (*infos)[of[k]] = std::move(info);
      return enough();
    };
    const auto status = ep::ExchangeAll(fds, wire::EncodeQuery(), Clock::now() + wait,
                                        onLoop ? &loopWake_ : nullptr, [this] { ServeSent(); }, &readers, take);
    std::size_t silent = 0;
    const auto retryAt = Clock::now() + unansweredRetry_;
    for (std::size_t k = 0; k < fds.size(); ++k) {
      const ep::EndpointEntry& entry = entries[of[k]];
      if (status[k] == ep::IoStatus::kTimeout) {
        ++silent;
        {
          std::lock_guard lock(knownMu_);
          unanswered_[entry.handle] = Unanswered{entry, retryAt};
        }
        Trace("windows: window " + Hex(entry.handle) + " did not answer a query within " +
              std::to_string(wait.count()) + " ms; it is not asked again for " +
              std::to_string(unansweredRetry_.count()) + " ms");
      }
    }
    return silent;
  }

  // Whether the endpoint file did not answer when it was last asked, less
  // than a period ago.
  bool StillUnanswered(const ep::EndpointEntry& entry, Clock::time_point now) {
    std::lock_guard lock(knownMu_);
    const auto it = unanswered_.find(entry.handle);
    if (it == unanswered_.end()) return false;
    if (!it->second.entry.SameFile(entry) || it->second.retryAt <= now) {
      unanswered_.erase(it);
      return false;
    }
    return true;
  }

  // A window's class and title never change, so what an endpoint file once
  // said of itself holds while that same file is there and its process runs:
  // a lookup then asks only endpoints it has not met, instead of every one.
  std::optional<wire::Info> Known(const ep::EndpointEntry& entry) {
    std::lock_guard lock(knownMu_);
    const auto it = known_.find(entry.handle);
    if (it == known_.end()) return std::nullopt;
    if (!it->second.entry.SameFile(entry) || !ep::ProcessExists(it->second.pid)) {
      known_.erase(it);  // asked again: a dead one is found stale and removed
      return std::nullopt;
    }
    return it->second.info;
  }

  void ForgetUnlisted(const std::vector<ep::EndpointEntry>& entries) {
    std::lock_guard lock(knownMu_);
    if (known_.empty() && unanswered_.empty()) return;
    std::set<WindowHandle> listed;
    for (const auto& e : entries) listed.insert(e.handle);
    std::erase_if(known_, [&](const auto& kv) { return !listed.count(kv.first); });
    std::erase_if(unanswered_, [&](const auto& kv) { return !listed.count(kv.first); });
  }

  // Called on the endpoint server's thread with a request for one of the
  // windows: queued for the loop.
  bool Deliver(WindowHandle handle, wire::Request&& request, ep::Fd& replyFd, posix::PayloadBudget::Share& share) {
    {
      std::lock_guard lock(mu_);
      if (!windows_.count(handle)) return false;
      switch (request.kind) {
        case wire::Kind::kCopyData:
          sync_.push_back(SyncItem{SyncKind::kCopyData, handle, request.from, request.code, 0, 0,
                                   std::move(request.data), std::move(replyFd), nullptr});
          sync_.back().share = std::move(share);
          break;
        case wire::Kind::kSendCommand:
          sync_.push_back(SyncItem{SyncKind::kCommand, handle, 0, 0, request.wParam, request.lParam, {},
                                   std::move(replyFd), nullptr});
          break;
        case wire::Kind::kSendClose:
          sync_.push_back(SyncItem{SyncKind::kClose, handle, 0, 0, 0, 0, {}, std::move(replyFd), nullptr});
          break;
        case wire::Kind::kScreenText:
          sync_.push_back(SyncItem{SyncKind::kScreenText, handle, 0, 0, 0, 0, {}, std::move(replyFd), nullptr});
          break;
        case wire::Kind::kPostCommand:
          posted_.push_back(PostItem{PostKind::kCommand, handle, 0, request.wParam, request.lParam, {}});
          break;
        case wire::Kind::kPostClose:
          posted_.push_back(PostItem{PostKind::kClose, handle, 0, 0, 0, {}});
          break;
        case wire::Kind::kPostTimeChange:
          posted_.push_back(PostItem{PostKind::kTimeChange, handle, 0, 0, 0, {}});
          break;
        case wire::Kind::kPostMessage:
          if (request.data.empty()) {
            posted_.push_back(PostItem{PostKind::kMessage, handle, request.message, request.wParam, request.lParam, {}});
          } else {
            posted_.push_back(PostItem{PostKind::kText, handle, request.message, request.wParam, request.lParam, {},
                                       std::string(request.data.begin(), request.data.end())});
          }
          break;
        default:
          return false;
      }
    }
    loopWake_.Signal();
    return true;
  }

  std::optional<wire::Info> Describe(WindowHandle handle) {
    std::lock_guard lock(mu_);
    auto it = windows_.find(handle);
    if (it == windows_.end()) return std::nullopt;
    return wire::Info{handle, it->second.className, it->second.title};
  }

  const std::string dir_;
  const std::uint32_t timeout_;
  const std::chrono::milliseconds unansweredRetry_;
  const std::function<void(std::string_view)> trace_;
  bool dirOk_ = false;
  posix::MessageTable messageTable_{dir_};  // the registered message numbers

  std::mutex mu_;
  std::map<WindowHandle, Window> windows_;
  std::deque<SyncItem> sync_;
  std::deque<PostItem> posted_;
  std::map<std::pair<WindowHandle, std::uint32_t>, Timer> timers_;
  bool quit_ = false;
  int quitCode_ = 0;
  std::thread::id loopThread_;
  struct KnownEndpoint {
    ep::EndpointEntry entry;
    long pid;
    wire::Info info;
  };
  struct Unanswered {
    ep::EndpointEntry entry;
    Clock::time_point retryAt;
  };
  std::mutex knownMu_;  // a leaf: nothing else is taken under it
  std::map<WindowHandle, KnownEndpoint> known_;
  std::map<WindowHandle, Unanswered> unanswered_;  // endpoint files that did not answer a query
  std::size_t lastUnanswered_ = 0;                 // in the last lookup
  ep::WakeFd loopWake_;
  bool loopAsleep_ = false;  // mu_: the loop waits in its poll (or is about to)
  // Last, so that it is built when everything it calls exists.
  posix::EndpointServer server_;
};

}  // namespace

std::unique_ptr<IWindowSystem> CreatePosixWindowSystem(const PosixWindowOptions& options) {
  return std::make_unique<PosixWindowSystem>(options);
}

std::string PosixRuntimeDir(const PosixWindowOptions& options) {
  return posix::endpoint::ResolveRuntimeDir(options.runtimeDir);
}

}  // namespace hestara::platform
