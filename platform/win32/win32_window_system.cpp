#include "platform/win32/win32_window_system.h"

#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>

#include "platform/trace_line.h"
#include "platform/win32/win32_api.h"
#include "platform/window_procedures.h"

namespace hestara::platform::win32 {
namespace {

// The message that runs the next posted job, on the job window only.
constexpr UINT kRunJobMessage = WM_USER + 1;
constexpr char kJobWindowClass[] = "HestaraJobWindow";

// A message posted by number that Windows reserves for itself (below
// WM_USER: WM_POWER, WM_DEVICECHANGE) travels as this registered message, the
// number in the high half of the 64-bit wParam, so it reaches OnPostedMessage
// and never a handler of the system's own message with a pointer in lParam.
constexpr char kPostedMessageName[] = "HestaraPostedMessage";
// A posted text: copy-data with this registered number as its code and the
// numbers and text as payload (message, wParam, lParam little-endian, then the
// text), which the receiving window keeps and posts to itself as the
// registered message, its slot in the high half of lParam; so it is handled in
// the order posted, after the sender's earlier posts.
constexpr char kPostedTextName[] = "HestaraPostedText";
constexpr std::size_t kPostedTextHeader = 12;

WPARAM PackHigh(std::uint32_t high, std::uint32_t low) {
  return static_cast<WPARAM>((static_cast<std::uint64_t>(high) << 32) | low);
}
std::uint32_t HighHalf(std::uint64_t value) { return static_cast<std::uint32_t>(value >> 32); }
std::uint32_t LowHalf(std::uint64_t value) { return static_cast<std::uint32_t>(value); }

void PutWord(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}
std::uint32_t WordAt(const std::uint8_t* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
         (static_cast<std::uint32_t>(bytes[2]) << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
}

class Win32WindowSystem;

struct WindowRecord {
  IWindowHandler* handler;
  Win32WindowSystem* system;
};

HINSTANCE Instance() { return GetModuleHandleA(nullptr); }

// The program's icon resource for its windows (none: the system's).
constexpr int kWindowIconResource = 1;

// The procedures bound to class names by the program (its exported ones).
std::mutex& BindingMutex() {
  static std::mutex mutex;
  return mutex;
}
std::map<std::string, WindowProcedure, std::less<>>& Bindings() {
  static std::map<std::string, WindowProcedure, std::less<>> bindings;
  return bindings;
}

LRESULT CALLBACK BridgeWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK JobWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

bool PrintableName(std::string_view name) {
  if (name.empty() || name.size() > kMaxMessageName) return false;
  for (const char c : name) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  }
  return true;
}

SendResult SendOutcome(LRESULT sent, DWORD error) {
  if (sent != 0) return SendResult::kOk;
  switch (error) {
    case ERROR_TIMEOUT: return SendResult::kTimeout;
    case ERROR_INVALID_WINDOW_HANDLE: return SendResult::kNoWindow;
    case ERROR_ACCESS_DENIED: return SendResult::kRefused;
    default: return SendResult::kFailed;
  }
}

class Win32WindowSystem final : public IWindowSystem {
 public:
  explicit Win32WindowSystem(const Win32WindowOptions& options)
      : options_(options), loopThread_(GetCurrentThreadId()) {
    WNDCLASSEXA jobClass{};
    jobClass.cbSize = sizeof jobClass;
    jobClass.lpfnWndProc = JobWindowProc;
    jobClass.hInstance = Instance();
    jobClass.lpszClassName = kJobWindowClass;
    RegisterClassExA(&jobClass);  // fails harmlessly when a second system registers it again
    jobWindow_ = CreateWindowExA(0, kJobWindowClass, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, Instance(), this);
    postedMessage_ = RegisterWindowMessageA(kPostedMessageName);
    postedText_ = RegisterWindowMessageA(kPostedTextName);
  }

  ~Win32WindowSystem() override {
    for (auto& [window, record] : records_) {
      SetWindowLongPtrA(window, GWLP_USERDATA, 0);
      ::DestroyWindow(window);
    }
    records_.clear();
    if (jobWindow_) {
      SetWindowLongPtrA(jobWindow_, GWLP_USERDATA, 0);
      ::DestroyWindow(jobWindow_);
    }
  }

  bool Usable() const { return jobWindow_ != nullptr && postedMessage_ != 0 && postedText_ != 0; }
  UINT PostedMessageNumber() const { return postedMessage_; }
  UINT PostedTextNumber() const { return postedText_; }

  // A posted text's copy-data arriving at one of this system's windows:
  // kept, and its message posted to the window. False for a payload that is
  // not one.
  bool AcceptPostedText(HWND window, std::span<const std::uint8_t> data) {
    if (data.size() < kPostedTextHeader || data.size() > kPostedTextHeader + kMaxPostedText) return false;
    const std::uint32_t message = WordAt(data.data());
    const std::uint32_t wParam = WordAt(data.data() + 4);
    const std::uint32_t lParam = WordAt(data.data() + 8);
    std::uint32_t slot = 0;
    {
      std::lock_guard<std::mutex> lock(jobsMutex_);
      slot = ++lastTextSlot_;
      if (slot == 0) slot = ++lastTextSlot_;
      texts_[slot] = PostedText{message, wParam, std::string(data.begin() + kPostedTextHeader, data.end())};
    }
    if (!PostMessageA(window, postedText_, PackHigh(message, wParam),
                      static_cast<LPARAM>(PackHigh(slot, lParam)))) {
      std::lock_guard<std::mutex> lock(jobsMutex_);
      texts_.erase(slot);
      return false;
    }
    return true;
  }

  struct PostedText {
    std::uint32_t message;
    std::uint32_t wParam;
    std::string text;
  };
  // The text kept in slot (once); nullopt for a slot this system never filled.
  std::optional<PostedText> TakePostedText(std::uint32_t slot) {
    std::lock_guard<std::mutex> lock(jobsMutex_);
    const auto it = texts_.find(slot);
    if (it == texts_.end()) return std::nullopt;
    PostedText text = std::move(it->second);
    texts_.erase(it);
    return text;
  }

  WindowHandle OpenWindow(std::string_view className, std::string_view title, IWindowHandler& handler) override {
    const std::string cls(className);
    const std::string text(title);
    if (!registered_.count(cls)) {
      WNDCLASSEXA windowClass{};
      windowClass.cbSize = sizeof windowClass;
      windowClass.style = CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS;
      windowClass.lpfnWndProc = BridgeWindowProc;
      {
        std::lock_guard<std::mutex> lock(BindingMutex());
        if (const auto bound = Bindings().find(cls); bound != Bindings().end()) {
          windowClass.lpfnWndProc = reinterpret_cast<WNDPROC>(reinterpret_cast<void*>(bound->second));
        }
      }
      windowClass.hInstance = Instance();
      windowClass.hIcon = LoadIconA(Instance(), MAKEINTRESOURCEA(kWindowIconResource));
      windowClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
      // Light grey, the screen text's own background.
      windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(LTGRAY_BRUSH));
      windowClass.lpszClassName = cls.c_str();
      if (!RegisterClassExA(&windowClass) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        Trace("windows: class \"" + cls + "\" not registered: " + ErrorText(GetLastError()));
        return 0;
      }
      registered_.insert(cls);
    }
    auto record = std::make_unique<WindowRecord>(WindowRecord{&handler, this});
    HWND window = CreateWindowExA(WS_EX_CLIENTEDGE, cls.c_str(), text.c_str(), WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                                  CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, Instance(),
                                  record.get());
    if (!window) {
      Trace("windows: window \"" + text + "\" not created: " + ErrorText(GetLastError()));
      return 0;
    }
    records_[window] = std::move(record);
    return FromHwnd(window);
  }

  void DestroyWindow(WindowHandle handle) override {
    HWND window = ToHwnd(handle);
    const auto it = records_.find(window);
    if (it == records_.end()) return;
    SetWindowLongPtrA(window, GWLP_USERDATA, 0);
    ::DestroyWindow(window);
    records_.erase(it);
  }

  WindowHandle LookUpWindow(std::optional<std::string_view> className,
                            std::optional<std::string_view> title) override {
    const std::string cls = className ? std::string(*className) : std::string();
    const std::string text = title ? std::string(*title) : std::string();
    return FromHwnd(FindWindowA(className ? cls.c_str() : nullptr, title ? text.c_str() : nullptr));
  }
  // FindWindowA asks no window anything: none is left unanswered.
  std::size_t UnansweredWindows() override { return 0; }

  SendResult SendCopyData(WindowHandle to, WindowHandle from, std::uint32_t code, std::span<const std::uint8_t> data,
                          std::uint32_t* reply) override {
    if (data.size() > kMaxCopyDataBytes) return SendResult::kRefused;
    if (!to || !IsWindow(ToHwnd(to))) return SendResult::kNoWindow;
    COPYDATASTRUCT copy{};
    copy.dwData = code;
    copy.cbData = static_cast<DWORD>(data.size());
    copy.lpData = const_cast<std::uint8_t*>(data.data());
    DWORD_PTR result = 0;
    SetLastError(0);
    const LRESULT sent = SendMessageTimeoutA(ToHwnd(to), WM_COPYDATA, reinterpret_cast<WPARAM>(ToHwnd(from)),
                                             reinterpret_cast<LPARAM>(&copy), SMTO_NORMAL, options_.sendTimeoutMs,
                                             &result);
    const SendResult outcome = SendOutcome(sent, GetLastError());
    if (outcome == SendResult::kOk && reply) *reply = static_cast<std::uint32_t>(result);
    return outcome;
  }

  // A copy-data is sent to one window at a time (SendMessageTimeoutA):
  // one after the other, each with its own time-out.
  void SendCopyDataToEach(std::span<const WindowHandle> to, WindowHandle from, std::uint32_t code,
                          std::span<const std::uint8_t> data, std::vector<SendResult>* results,
                          std::vector<std::uint32_t>* replies) override {
    results->assign(to.size(), SendResult::kFailed);
    replies->assign(to.size(), 0);
    for (std::size_t i = 0; i < to.size(); ++i) (*results)[i] = SendCopyData(to[i], from, code, data, &(*replies)[i]);
  }

  // No message asks another program's window for its screen text here.
  SendResult RequestScreenText(WindowHandle, std::vector<std::string>*) override { return SendResult::kFailed; }

  bool PostCommand(WindowHandle to, std::uint32_t wParam, std::uint32_t lParam) override {
    return PostMessageA(ToHwnd(to), WM_COMMAND, wParam, static_cast<LPARAM>(lParam)) != 0;
  }

  SendResult SendCommand(WindowHandle to, std::uint32_t wParam, std::uint32_t lParam) override {
    return Send(to, WM_COMMAND, wParam, lParam);
  }

  bool PostClose(WindowHandle to) override { return PostMessageA(ToHwnd(to), WM_CLOSE, 0, 0) != 0; }
  SendResult SendClose(WindowHandle to) override { return Send(to, WM_CLOSE, 0, 0); }
  bool PostTimeChange(WindowHandle to) override { return PostMessageA(ToHwnd(to), WM_TIMECHANGE, 0, 0) != 0; }

  bool PostPrivateMessage(WindowHandle to, std::uint32_t message, std::uint32_t wParam,
                          std::uint32_t lParam) override {
    return PostMessageA(ToHwnd(to), message, wParam, static_cast<LPARAM>(lParam)) != 0;
  }

  std::uint32_t RegisterMessage(std::string_view name) override {
    if (!PrintableName(name)) return 0;
    const std::string text(name);
    return RegisterWindowMessageA(text.c_str());
  }

  std::string RegisteredMessageName(std::uint32_t message) override {
    if (message < kFirstRegisteredMessage || message > kLastRegisteredMessage) return {};
    char name[kMaxMessageName + 1] = {};
    const int n = GetClipboardFormatNameA(message, name, sizeof name);
    return n > 0 ? std::string(name, static_cast<std::size_t>(n)) : std::string();
  }

  SendResult PostWindowMessage(WindowHandle to, std::uint32_t message, std::uint32_t wParam,
                               std::uint32_t lParam) override {
    if (!to || !IsWindow(ToHwnd(to))) return SendResult::kNoWindow;
    const bool systems = message < WM_USER;
    const BOOL posted = systems ? PostMessageA(ToHwnd(to), postedMessage_, PackHigh(message, wParam),
                                               static_cast<LPARAM>(lParam))
                                : PostMessageA(ToHwnd(to), message, wParam, static_cast<LPARAM>(lParam));
    return posted ? SendResult::kOk : SendResult::kFailed;
  }

  SendResult PostWindowText(WindowHandle to, std::uint32_t message, std::uint32_t wParam, std::uint32_t lParam,
                            std::string_view text) override {
    if (text.size() > kMaxPostedText) return SendResult::kFailed;
    if (!to || !IsWindow(ToHwnd(to))) return SendResult::kNoWindow;
    std::string payload;
    PutWord(payload, message);
    PutWord(payload, wParam);
    PutWord(payload, lParam);
    payload.append(text);
    COPYDATASTRUCT copy{};
    copy.dwData = postedText_;
    copy.cbData = static_cast<DWORD>(payload.size());
    copy.lpData = payload.data();
    DWORD_PTR accepted = 0;
    SetLastError(0);
    const LRESULT sent = SendMessageTimeoutA(ToHwnd(to), WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&copy),
                                             SMTO_NORMAL, options_.sendTimeoutMs, &accepted);
    const SendResult outcome = SendOutcome(sent, GetLastError());
    if (outcome != SendResult::kOk) return outcome;
    return accepted ? SendResult::kOk : SendResult::kRefused;
  }

  bool SetTimer(WindowHandle window, std::uint32_t id, std::uint32_t milliseconds) override {
    if (GetCurrentThreadId() != loopThread_) {
      Post([this, window, id, milliseconds] { SetTimer(window, id, milliseconds); });
      return true;
    }
    return ::SetTimer(ToHwnd(window), id, milliseconds, nullptr) != 0;
  }

  void KillTimer(WindowHandle window, std::uint32_t id) override {
    if (GetCurrentThreadId() != loopThread_) {
      Post([this, window, id] { KillTimer(window, id); });
      return;
    }
    ::KillTimer(ToHwnd(window), id);
  }

  void Post(std::function<void()> fn) override {
    {
      std::lock_guard<std::mutex> lock(jobsMutex_);
      jobs_.push_back(std::move(fn));
    }
    if (!PostMessageA(jobWindow_, kRunJobMessage, 0, 0)) {
      Trace("windows: a job could not be posted: " + ErrorText(GetLastError()));
    }
  }

  int Run() override {
    MSG message{};
    while (GetMessageA(&message, nullptr, 0, 0) > 0) {
      DispatchMessageA(&message);
    }
    return static_cast<int>(message.wParam);
  }

  void Quit(int exitCode) override {
    if (GetCurrentThreadId() == loopThread_) {
      PostQuitMessage(exitCode);
    } else {
      Post([exitCode] { PostQuitMessage(exitCode); });
    }
  }

  void RunNextJob() {
    std::function<void()> job;
    {
      std::lock_guard<std::mutex> lock(jobsMutex_);
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    if (job) job();
  }

 private:
  SendResult Send(WindowHandle to, UINT message, std::uint32_t wParam, std::uint32_t lParam) {
    if (!to || !IsWindow(ToHwnd(to))) return SendResult::kNoWindow;
    DWORD_PTR result = 0;
    SetLastError(0);
    const LRESULT sent = SendMessageTimeoutA(ToHwnd(to), message, wParam, static_cast<LPARAM>(lParam), SMTO_NORMAL,
                                             options_.sendTimeoutMs, &result);
    return SendOutcome(sent, GetLastError());
  }

  void Trace(const std::string& line) { TraceLine(options_.trace, line); }

  Win32WindowOptions options_;
  DWORD loopThread_;
  HWND jobWindow_ = nullptr;
  std::set<std::string> registered_;
  std::map<HWND, std::unique_ptr<WindowRecord>> records_;
  std::mutex jobsMutex_;
  std::deque<std::function<void()>> jobs_;
  UINT postedMessage_ = 0;
  UINT postedText_ = 0;
  // The posted texts kept until their message is handled (under jobsMutex_).
  std::map<std::uint32_t, PostedText> texts_;
  std::uint32_t lastTextSlot_ = 0;
};

LRESULT CALLBACK JobWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTA*>(lParam);
    SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* system = reinterpret_cast<Win32WindowSystem*>(GetWindowLongPtrA(window, GWLP_USERDATA));
  if (message == kRunJobMessage && system) {
    system->RunNextJob();
    return 0;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

LRESULT CALLBACK BridgeWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTA*>(lParam);
    SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* record = reinterpret_cast<WindowRecord*>(GetWindowLongPtrA(window, GWLP_USERDATA));
  if (!record) return DefWindowProcA(window, message, wParam, lParam);
  IWindowHandler& handler = *record->handler;
  Win32WindowSystem& system = *record->system;
  const auto w = static_cast<std::uint32_t>(wParam);
  const auto l = static_cast<std::uint32_t>(lParam);
  if (message == system.PostedMessageNumber()) {
    handler.OnPostedMessage(HighHalf(wParam), LowHalf(wParam), l);
    return 0;
  }
  if (message == system.PostedTextNumber()) {
    // Only a text this window accepted: another process's post of the bare number is dropped.
    if (auto text = system.TakePostedText(HighHalf(static_cast<std::uint64_t>(lParam)))) {
      handler.OnPostedText(text->message, text->wParam, l, text->text);
    }
    return 0;
  }
  switch (message) {
    case WM_COPYDATA: {
      const auto* copy = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
      if (!copy || copy->cbData > kMaxCopyDataBytes || (copy->cbData > 0 && !copy->lpData)) return 0;
      const std::span<const std::uint8_t> data(static_cast<const std::uint8_t*>(copy->lpData), copy->cbData);
      if (copy->dwData == system.PostedTextNumber()) return system.AcceptPostedText(window, data) ? 1 : 0;
      return handler.OnCopyData(FromHwnd(reinterpret_cast<HWND>(wParam)), static_cast<std::uint32_t>(copy->dwData),
                                data);
    }
    case WM_COMMAND: handler.OnCommand(w, l); return 0;
    case WM_CLOSE: handler.OnClose(); return 0;  // never destroyed by the close: it goes with its owner
    case WM_TIMECHANGE: handler.OnTimeChange(); return 0;
    case WM_TIMER: handler.OnTimer(w); return 0;
    case WM_QUERYENDSESSION: return TRUE;
    // The messages of a shown window that the program handles by number
    // (a hidden one, as every window but the older bridge's, never sees
    // them): the paint (the update region validated first, the program
    // paints the whole client area), a new size, and the minimise, which the
    // program answers itself (the older bridge hides its window instead);
    // every other system command is the system's.
    case WM_PAINT: {
      PAINTSTRUCT paint{};
      BeginPaint(window, &paint);
      EndPaint(window, &paint);
      if (IsWindowVisible(window)) handler.OnPostedMessage(WM_PAINT, 0, 0);
      return 0;
    }
    // A new size and place, shown or not, so a visible window's rectangle
    // follows the user (a minimised one keeps the place it had).
    case WM_SIZE:
      if (wParam != SIZE_MINIMIZED) handler.OnPostedMessage(WM_SIZE, w, l);
      return 0;
    case WM_MOVE:
      if (!IsIconic(window)) handler.OnPostedMessage(WM_MOVE, w, l);
      return 0;
    case WM_SYSCOMMAND:
      if ((wParam & 0xFFF0) == SC_MINIMIZE) {
        handler.OnPostedMessage(WM_SYSCOMMAND, w, l);
        return 0;
      }
      break;
    case WM_ENDSESSION:
      // The session ends once this returns: the close handling saves what must be saved now.
      if (wParam) handler.OnClose();
      return 0;
    default: break;
  }
  if (message >= WM_APP && message < kFirstRegisteredMessage) {
    handler.OnAppMessage(message, w, l);
    return 0;
  }
  if (message >= kFirstRegisteredMessage && message <= kLastRegisteredMessage) {
    handler.OnPostedMessage(message, w, l);
    return 0;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace

std::unique_ptr<IWindowSystem> CreateWin32WindowSystem(const Win32WindowOptions& options) {
  auto system = std::make_unique<Win32WindowSystem>(options);
  if (!system->Usable()) return nullptr;
  return system;
}

}  // namespace hestara::platform::win32

namespace hestara::platform {

std::intptr_t CommonWindowProcedure(void* window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
  return win32::BridgeWindowProc(static_cast<HWND>(window), message, wParam, lParam);
}

void BindWindowProcedure(std::string_view className, WindowProcedure procedure) {
  std::lock_guard<std::mutex> lock(win32::BindingMutex());
  win32::Bindings()[std::string(className)] = procedure;
}

}  // namespace hestara::platform
