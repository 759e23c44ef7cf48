#include "platform/win32/win32_user_interface.h"

#include <atomic>
#include <iostream>
#include <utility>

#include "platform/win32/win32_api.h"

#include <shellapi.h>

namespace hestara::platform::win32 {
namespace {

constexpr char kTrayWindowClass[] = "HestaraTrayWindow";
constexpr UINT kTrayIconUid = 216;
constexpr UINT kTrayCallback = WM_APP + 5;

using NotifyIconFunction = BOOL(WINAPI*)(DWORD, PNOTIFYICONDATAA);

BOOL CALLBACK CloseBox(HWND window, LPARAM) {
  PostMessageA(window, WM_COMMAND, IDCANCEL, 0);
  return TRUE;
}

void EmitLine(std::ostream* errors, std::string_view caption, std::string_view text) {
  std::ostream& out = errors ? *errors : std::cerr;
  out << "notice: " << OneLine(caption) << ": " << OneLine(text) << std::endl;
}

// A message box of this process with the caption looked for.
struct BoxSearch {
  std::string caption;
  HWND found = nullptr;
};

BOOL CALLBACK FindOwnBox(HWND window, LPARAM search) {
  auto& s = *reinterpret_cast<BoxSearch*>(search);
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  if (process != GetCurrentProcessId()) return TRUE;
  char className[16] = {};
  if (GetClassNameA(window, className, sizeof className) == 0 || std::string_view(className) != "#32770") return TRUE;
  const int length = GetWindowTextLengthA(window);
  if (length != static_cast<int>(s.caption.size())) return TRUE;
  std::string title(static_cast<std::size_t>(length) + 1, '\0');
  GetWindowTextA(window, title.data(), length + 1);
  title.resize(static_cast<std::size_t>(length));
  if (title != s.caption) return TRUE;
  s.found = window;
  return FALSE;
}

}  // namespace

std::string OneLine(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '\n') out += "\\n";
    else if (c != '\r') out += c;
  }
  return out;
}

struct Win32UserInterface::Notice {
  std::string caption;
  std::string text;
  UINT style = 0;
  std::atomic<DWORD> threadId{0};
  std::atomic<bool> done{false};
  std::thread thread;
};

Win32UserInterface::Win32UserInterface(std::ostream* errors) : errors_(errors) {}

Win32UserInterface::~Win32UserInterface() {
  std::map<std::uint32_t, std::shared_ptr<Notice>> notices;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    notices.swap(notices_);
  }
  for (auto& [id, notice] : notices) {
    while (!notice->done.load()) {
      if (notice->threadId.load()) EnumThreadWindows(notice->threadId.load(), CloseBox, 0);
      Sleep(20);
    }
    if (notice->thread.joinable()) notice->thread.join();
  }
  RemoveTrayIcon();
  if (trayWindow_) DestroyWindow(static_cast<HWND>(trayWindow_));
}

void Win32UserInterface::Emit(std::string_view caption, std::string_view text) { EmitLine(errors_, caption, text); }

void Win32UserInterface::ShowMessageBox(std::string_view caption, std::string_view text) {
  Emit(caption, text);
  const std::string c(caption);
  const std::string t(text);
  MessageBoxA(GetForegroundWindow(), t.c_str(), c.c_str(), MB_OK);
}

std::uint32_t Win32UserInterface::ShowNotice(std::string_view caption, std::string_view text) {
  return ShowStyledNotice(caption, text, 0);
}

std::uint32_t Win32UserInterface::ShowStyledNotice(std::string_view caption, std::string_view text, int iconStyle) {
  Emit(caption, text);
  auto notice = std::make_shared<Notice>();
  notice->caption = std::string(caption);
  notice->text = std::string(text);
  notice->style = static_cast<UINT>(iconStyle) & MB_ICONMASK;
  const HWND owner = GetForegroundWindow();
  notice->thread = std::thread([notice, owner] {
    notice->threadId = GetCurrentThreadId();
    MessageBoxA(owner, notice->text.c_str(), notice->caption.c_str(), MB_OK | notice->style | MB_SETFOREGROUND);
    notice->done = true;
  });
  std::lock_guard<std::mutex> lock(mutex_);
  // Notices that were closed by the user: their threads have ended.
  for (auto it = notices_.begin(); it != notices_.end();) {
    if (it->second->done.load()) {
      if (it->second->thread.joinable()) it->second->thread.join();
      it = notices_.erase(it);
    } else {
      ++it;
    }
  }
  const std::uint32_t id = nextNotice_++;
  notices_[id] = notice;
  return id;
}

void Win32UserInterface::CloseNotice(std::uint32_t id) {
  std::shared_ptr<Notice> notice;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = notices_.find(id);
    if (it == notices_.end()) return;
    notice = it->second;
    notices_.erase(it);
  }
  // The box may not be up yet: ask until it has gone.
  while (!notice->done.load()) {
    if (notice->threadId.load()) EnumThreadWindows(notice->threadId.load(), CloseBox, 0);
    Sleep(10);
  }
  if (notice->thread.joinable()) notice->thread.join();
}

bool Win32UserInterface::NotifyTray(unsigned long action, int iconId, const std::string& tip) {
  HMODULE shell = LoadLibraryA("shell32.dll");
  if (!shell) return false;
  const auto notify = reinterpret_cast<NotifyIconFunction>(
      reinterpret_cast<void*>(GetProcAddress(shell, "Shell_NotifyIconA")));
  if (!notify) {
    FreeLibrary(shell);
    return false;
  }
  if (!trayWindow_ && !trayOwner_) {
    WNDCLASSEXA trayClass{};
    trayClass.cbSize = sizeof trayClass;
    trayClass.lpfnWndProc = DefWindowProcA;
    trayClass.hInstance = GetModuleHandleA(nullptr);
    trayClass.lpszClassName = kTrayWindowClass;
    RegisterClassExA(&trayClass);
    trayWindow_ = CreateWindowExA(0, kTrayWindowClass, "", 0, 0, 0, 0, 0, nullptr, nullptr,
                                  GetModuleHandleA(nullptr), nullptr);
  }
  NOTIFYICONDATAA data{};
  data.cbSize = sizeof data;
  data.hWnd = trayOwner_ ? ToHwnd(trayOwner_) : static_cast<HWND>(trayWindow_);
  data.uID = kTrayIconUid;
  data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  data.uCallbackMessage = trayOwner_ ? trayCallback_ : kTrayCallback;
  HICON icon = nullptr;
  if (action != NIM_DELETE) {
    // Shared icons are the system's to free: the activity icons change several times a second.
    icon = static_cast<HICON>(
        LoadImageA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(iconId), IMAGE_ICON, 16, 16, LR_SHARED));
    if (!icon) icon = LoadIconA(nullptr, IDI_APPLICATION);
    data.hIcon = icon;
  }
  lstrcpynA(data.szTip, tip.c_str(), sizeof data.szTip);
  const BOOL ok = notify(action, &data);
  FreeLibrary(shell);
  return ok != 0;
}

void Win32UserInterface::SetTrayIcon(int iconId, std::string_view tip) {
  const std::string text(tip);
  std::lock_guard<std::mutex> lock(mutex_);
  NotifyTray(trayIcon_ == 0 ? NIM_ADD : NIM_MODIFY, iconId, text);
  trayIcon_ = iconId;  // kept even without a shell, so the program's view stays one
}

void Win32UserInterface::RemoveTrayIcon() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (trayIcon_ == 0) return;
  NotifyTray(NIM_DELETE, 0, "");
  trayIcon_ = 0;
}

void Win32UserInterface::SetTrayWindow(std::uint32_t window, std::uint32_t callbackMessage) {
  std::lock_guard<std::mutex> lock(mutex_);
  trayOwner_ = window;
  trayCallback_ = callbackMessage;
}

bool Win32UserInterface::ShowPopupMenu(std::span<const PopupItem> items, std::uint32_t defaultId,
                                       PopupPlacement placement) {
  HWND owner = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    owner = ToHwnd(trayOwner_);
  }
  if (!owner) return false;
  HMENU menu = CreatePopupMenu();
  if (!menu) return false;
  for (const PopupItem& item : items) {
    const std::string text(item.text);
    if (item.id == 0) {
      AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
    } else {
      AppendMenuA(menu, MF_STRING, item.id, text.c_str());
    }
  }
  SetMenuDefaultItem(menu, defaultId, FALSE);
  POINT cursor{};
  GetCursorPos(&cursor);
  // The owner in front, so the menu closes when the user clicks elsewhere.
  SetForegroundWindow(owner);
  const UINT flags = placement == PopupPlacement::kRightAlignedRightButton ? TPM_RIGHTALIGN | TPM_RIGHTBUTTON
                                                                          : TPM_LEFTALIGN | TPM_LEFTBUTTON;
  TrackPopupMenu(menu, flags, cursor.x, cursor.y, 0, owner, nullptr);
  SetForegroundWindow(owner);
  DestroyMenu(menu);
  return true;
}

int Win32UserInterface::TrayIcon() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return trayIcon_;
}

void Win32UserInterface::SetDebugWindowShown(bool shown) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    debugShown_ = shown;
  }
  debugWindow_.SetShown(shown);
}

void Win32UserInterface::DebugWindowLineAdded(std::string_view text) { debugWindow_.AddLine(text); }

void Win32UserInterface::DebugWindowFirstLineRemoved() { debugWindow_.RemoveFirstLine(); }

void Win32UserInterface::DebugWindowCleared() { debugWindow_.Clear(); }

void Win32UserInterface::SetDebugWindowButtons(std::function<void(int id)> onButton) {
  debugWindow_.SetButtons(std::move(onButton));
}

bool Win32UserInterface::DebugWindowShown() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return debugShown_;
}

}  // namespace hestara::platform::win32

namespace hestara::platform::win32 {

ScreenMetrics Win32UserInterface::Screen() const {
  // The client area of a maximised window: the work area (the screen less
  // the task bar) less a caption, as SM_CYFULLSCREEN is defined (which
  // some systems report larger than the screen itself).
  ScreenMetrics screen;
  const int caption = GetSystemMetrics(SM_CYCAPTION);
  if (caption > 0) screen.captionHeight = caption;
  RECT work{};
  if (SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0) && work.right > work.left &&
      work.bottom - work.top > screen.captionHeight) {
    screen.fullScreenWidth = work.right - work.left;
    screen.fullScreenHeight = work.bottom - work.top - screen.captionHeight;
  }
  return screen;
}

}  // namespace hestara::platform::win32

namespace hestara::platform::win32 {

void Win32UserInterface::SetWindowMenuBar(std::uint32_t window, const MenuBar& bar) {
  const HWND target = ToHwnd(window);
  if (!IsWindow(target)) return;
  HMENU menu = CreateMenu();
  if (!menu) return;
  for (const MenuPopup& popup : bar.popups) {
    HMENU items = CreatePopupMenu();
    if (!items) continue;
    for (const MenuItem& item : popup.items) {
      if (item.id == 0) {
        AppendMenuA(items, MF_SEPARATOR, 0, nullptr);
      } else {
        AppendMenuA(items, MF_STRING, item.id, item.text.c_str());
      }
    }
    // The bar owns its popups from here: they go with it.
    if (!AppendMenuA(menu, MF_POPUP | MF_STRING, reinterpret_cast<UINT_PTR>(items), popup.text.c_str())) {
      DestroyMenu(items);
    }
  }
  HMENU old = GetMenu(target);
  if (!SetMenu(target, menu)) {
    DestroyMenu(menu);
    return;
  }
  if (old) DestroyMenu(old);
  DrawMenuBar(target);
}

void Win32UserInterface::SetMenuItemChecked(std::uint32_t window, std::uint32_t id, bool checked) {
  HMENU menu = GetMenu(ToHwnd(window));
  if (!menu) return;
  CheckMenuItem(menu, id, MF_BYCOMMAND | (checked ? MF_CHECKED : MF_UNCHECKED));
}

void Win32UserInterface::SetWindowShown(std::uint32_t window, bool shown) {
  const HWND target = ToHwnd(window);
  if (!IsWindow(target)) return;
  ShowWindow(target, shown ? SW_SHOW : SW_HIDE);
  if (shown) UpdateWindow(target);
}

}  // namespace hestara::platform::win32

namespace hestara::platform::win32 {

void Win32ModalNotices::ShowModalNotice(std::string_view caption, std::string_view text, int iconStyle) {
  EmitLine(errors_, caption, text);
  const std::string c(caption);
  const std::string t(text);
  const UINT style = MB_OK | MB_TASKMODAL | (static_cast<UINT>(iconStyle) & MB_ICONMASK);
  MessageBoxA(GetForegroundWindow(), t.c_str(), c.c_str(), style);
}

void Win32ModalNotices::CloseModalNotice(std::string_view caption) {
  BoxSearch search{std::string(caption)};
  EnumWindows(FindOwnBox, reinterpret_cast<LPARAM>(&search));
  if (!search.found) return;
  // The box is this thread's (the caller's loop runs under it), or another
  // of this process's: never waited for long.
  DWORD_PTR result = 0;
  SendMessageTimeoutA(search.found, WM_COMMAND, IDCANCEL, 0, SMTO_ABORTIFHUNG, 1000, &result);
}

void Win32WindowPlacement::PlaceWindow(WindowHandle window, const ScreenRect& rect) {
  const HWND target = ToHwnd(window);
  if (!IsWindow(target)) return;
  SetWindowPos(target, nullptr, rect.left, rect.top, rect.Width(), rect.Height(), SWP_NOZORDER | SWP_NOACTIVATE);
}

std::optional<ScreenRect> Win32WindowPlacement::WindowRectangle(WindowHandle window) const {
  const HWND target = ToHwnd(window);
  if (!IsWindow(target) || IsIconic(target)) return std::nullopt;
  RECT r{};
  if (!GetWindowRect(target, &r)) return std::nullopt;
  return ScreenRect{r.left, r.top, r.right, r.bottom};
}

}  // namespace hestara::platform::win32
