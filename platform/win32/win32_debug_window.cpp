#include "platform/win32/win32_debug_window.h"

#include <string>
#include <utility>

namespace hestara::platform::win32 {
namespace {

// The window's layout in dialog units: x, y, width, height.
struct Box {
  int x, y, width, height;
};
constexpr Box kClient{0, 0, 255, 322};
constexpr Box kList{4, 4, 243, 290};
constexpr Box kOk{200, 302, 50, 14};
constexpr Box kClear{105, 302, 81, 14};
constexpr int kFontPoints = 8;
constexpr char kFontName[] = "MS Sans Serif";

// Dialog units of a font: a quarter of its average character width, an
// eighth of its height.
struct Units {
  int x = 6;
  int y = 13;
  int X(int du) const { return MulDiv(du, x, 4); }
  int Y(int du) const { return MulDiv(du, y, 8); }
};

Units UnitsOf(HFONT font) {
  Units units;
  HDC dc = GetDC(nullptr);
  if (!dc) return units;
  const HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
  TEXTMETRICA metrics{};
  static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  SIZE size{};
  if (GetTextMetricsA(dc, &metrics) && metrics.tmHeight > 0) units.y = metrics.tmHeight;
  if (GetTextExtentPoint32A(dc, kLetters, 52, &size) && size.cx > 0) units.x = (size.cx / 26 + 1) / 2;
  if (old) SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  return units;
}

DebugWindow* Owner(HWND window) {
  return reinterpret_cast<DebugWindow*>(GetWindowLongPtrA(window, GWLP_USERDATA));
}

}  // namespace

DebugWindow::~DebugWindow() {
  if (window_) {
    // Whatever still reaches the window (it is another thread's to destroy
    // when this is not the thread that made it) finds no owner.
    SetWindowLongPtrA(window_, GWLP_USERDATA, 0);
    if (list_) SetWindowLongPtrA(list_, GWLP_USERDATA, 0);
    DestroyWindow(window_);
  }
  if (font_) DeleteObject(font_);
}

bool DebugWindow::Create() {
  if (window_) return true;
  const HINSTANCE instance = GetModuleHandleA(nullptr);
  WNDCLASSEXA windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = Procedure;
  windowClass.hInstance = instance;
  windowClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  windowClass.lpszClassName = kDebugWindowClass;
  RegisterClassExA(&windowClass);  // fails harmlessly when a previous window registered it

  HDC screen = GetDC(nullptr);
  const int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSY) : 96;
  if (screen) ReleaseDC(nullptr, screen);
  font_ = CreateFontA(-MulDiv(kFontPoints, dpi, 72), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, ANSI_CHARSET,
                      OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS, kFontName);
  const Units units = UnitsOf(font_);

  constexpr DWORD kStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU;
  constexpr DWORD kExStyle = WS_EX_DLGMODALFRAME;
  RECT frame{0, 0, units.X(kClient.width), units.Y(kClient.height)};
  AdjustWindowRectEx(&frame, kStyle, FALSE, kExStyle);
  window_ = CreateWindowExA(kExStyle, kDebugWindowClass, kDebugWindowTitle, kStyle, CW_USEDEFAULT, CW_USEDEFAULT,
                            frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr, instance, this);
  if (!window_) return false;

  const auto child = [&](const char* cls, const char* text, DWORD style, const Box& box, int id) {
    HWND control = CreateWindowExA(0, cls, text, WS_CHILD | WS_VISIBLE | style, units.X(box.x), units.Y(box.y),
                                   units.X(box.width), units.Y(box.height), window_,
                                   reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
    if (control && font_) SendMessageA(control, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
    return control;
  };
  list_ = child("LISTBOX", "", WS_BORDER | WS_VSCROLL | WS_TABSTOP | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT, kList,
                kDebugListControl);
  child("BUTTON", "OK", WS_TABSTOP | BS_DEFPUSHBUTTON, kOk, kDebugOkButton);
  child("BUTTON", "Clear Log Window", WS_TABSTOP | BS_PUSHBUTTON, kClear, kDebugClearButton);
  if (list_) {
    // Esc in the list is Cancel, as in a dialog.
    SetWindowLongPtrA(list_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    listDefault_ = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(list_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(ListProcedure)));
  }
  return true;
}

void DebugWindow::SetShown(bool shown) {
  if (!shown && !window_) return;
  if (!Create()) return;
  if (shown) {
    ShowWindow(window_, SW_SHOWNOACTIVATE);
  } else {
    ShowWindow(window_, SW_HIDE);
  }
}

void DebugWindow::AddLine(std::string_view text) {
  if (!Create() || !list_) return;
  const std::string line(text);
  const LRESULT position = SendMessageA(list_, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line.c_str()));
  if (position >= 0) SendMessageA(list_, LB_SETCURSEL, static_cast<WPARAM>(position), 0);
}

void DebugWindow::RemoveFirstLine() {
  if (list_) SendMessageA(list_, LB_DELETESTRING, 0, 0);
}

void DebugWindow::Clear() {
  if (list_) SendMessageA(list_, LB_RESETCONTENT, 0, 0);
}

void DebugWindow::SetButtons(std::function<void(int id)> onButton) { onButton_ = std::move(onButton); }

void DebugWindow::Button(int id) {
  if (!onButton_) {
    if (id != kDebugClearButton) ShowWindow(window_, SW_HIDE);
    return;
  }
  // A copy: the handler may replace itself (the log going away).
  const std::function<void(int)> handler = onButton_;
  handler(id);
}

LRESULT CALLBACK DebugWindow::Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTA*>(lParam);
    SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  DebugWindow* self = Owner(window);
  switch (message) {
    case WM_COMMAND: {
      const int id = LOWORD(wParam);
      const int code = HIWORD(wParam);
      if (self && code == BN_CLICKED &&
          (id == kDebugOkButton || id == kDebugCancel || id == kDebugClearButton)) {
        self->Button(id);
        return 0;
      }
      break;
    }
    case WM_CLOSE:  // the close box: Cancel, never destroyed by the default handling
      if (self) self->Button(kDebugCancel);
      return 0;
    case WM_DESTROY:
      if (self && self->window_ == window) {
        self->window_ = nullptr;
        self->list_ = nullptr;
      }
      break;
    default:
      break;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

LRESULT CALLBACK DebugWindow::ListProcedure(HWND list, UINT message, WPARAM wParam, LPARAM lParam) {
  DebugWindow* self = Owner(list);
  if (!self) return DefWindowProcA(list, message, wParam, lParam);
  if (message == WM_KEYDOWN && wParam == VK_ESCAPE) {
    PostMessageA(GetParent(list), WM_COMMAND, MAKEWPARAM(kDebugCancel, BN_CLICKED), 0);
    return 0;
  }
  if (message == WM_KEYDOWN && wParam == VK_RETURN) {
    PostMessageA(GetParent(list), WM_COMMAND, MAKEWPARAM(kDebugOkButton, BN_CLICKED), 0);
    return 0;
  }
  return CallWindowProcA(self->listDefault_, list, message, wParam, lParam);
}

}  // namespace hestara::platform::win32
