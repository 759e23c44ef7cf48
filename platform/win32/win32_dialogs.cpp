#include "platform/win32/win32_dialogs.h"

#include <iostream>
#include <map>
#include <mutex>
#include <string>

#include "platform/win32/win32_user_interface.h"
#include "platform/win32/win32_api.h"
#include "platform/window_procedures.h"

namespace hestara::platform::win32 {

struct Win32Dialogs::Session {
  const DialogRequest* request = nullptr;
  DialogAnswerHandler onAnswer;
  DialogAnswer answer;
  HWND dialog = nullptr;
  std::size_t focusedField = 0;  // the field that last had the focus
  bool closed = false;           // by OK, Cancel or its timer
  bool answered = false;
};

namespace {

using Session = Win32Dialogs::Session;

// The dialog's layout, in dialog units.
constexpr short kMargin = 7;
constexpr short kFormWidth = 210;
constexpr short kBannerWidth = 230;
constexpr short kIconSize = 21;
constexpr short kLabelWidth = 70;
constexpr short kEditHeight = 14;
constexpr short kRowHeight = 18;
constexpr short kTextLineHeight = 10;
constexpr short kCheckHeight = 12;
constexpr short kButtonWidth = 50;
constexpr short kButtonHeight = 14;
constexpr short kAverageCharWidth = 4;
constexpr WORD kFontPoints = 8;
constexpr char kFontName[] = "MS Shell Dlg";
// Ids of the controls the program does not name.
constexpr WORD kStaticId = 0xFFFF;
constexpr WORD kIconControlId = 0xFFF0;
constexpr WORD kTextControlId = 0xFFF1;
// The classes of the dialog manager's controls, by atom.
constexpr WORD kButtonAtom = 0x0080;
constexpr WORD kEditAtom = 0x0081;
constexpr WORD kStaticAtom = 0x0082;

class TemplateWriter {
 public:
  void Word(WORD value) { words_.push_back(value); }
  void Dword(DWORD value) {
    Word(static_cast<WORD>(value & 0xFFFF));
    Word(static_cast<WORD>(value >> 16));
  }
  void Text(const std::string& text) {
    if (!text.empty()) {
      const int n = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
      std::wstring wide(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
      if (n > 0) MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
      for (const wchar_t c : wide) Word(static_cast<WORD>(c));
    }
    Word(0);
  }
  void AlignDword() {
    if (words_.size() % 2 != 0) Word(0);
  }
  // One control: style, position, id, class atom, text (or an empty one).
  void Item(DWORD style, short x, short y, short cx, short cy, WORD id, WORD atom, const std::string& text) {
    AlignDword();
    Dword(style | WS_CHILD | WS_VISIBLE);
    Dword(0);
    Word(static_cast<WORD>(x));
    Word(static_cast<WORD>(y));
    Word(static_cast<WORD>(cx));
    Word(static_cast<WORD>(cy));
    Word(id);
    Word(0xFFFF);
    Word(atom);
    Text(text);
    Word(0);  // no creation data
    ++items_;
  }
  std::vector<WORD>& Words() { return words_; }
  WORD Items() const { return items_; }

 private:
  std::vector<WORD> words_;
  WORD items_ = 0;
};

short TextHeight(const std::string& text, short width) {
  if (text.empty()) return 0;
  const std::size_t perLine = static_cast<std::size_t>(width / kAverageCharWidth);
  std::size_t lines = 0;
  std::size_t run = 0;
  for (const char c : text) {
    if (c == '\n') {
      ++lines;
      run = 0;
    } else if (++run > perLine) {
      ++lines;
      run = 1;
    }
  }
  ++lines;
  return static_cast<short>(lines * kTextLineHeight);
}

bool IsBanner(const DialogRequest& request) { return request.title.empty(); }

// The bound procedures by resource name.
std::mutex& BindingMutex() {
  static std::mutex mutex;
  return mutex;
}
std::map<std::string, WindowProcedure, std::less<>>& Bindings() {
  static std::map<std::string, WindowProcedure, std::less<>> bindings;
  return bindings;
}
DLGPROC ProcedureOf(std::string_view resource) {
  std::lock_guard<std::mutex> lock(BindingMutex());
  const auto it = Bindings().find(resource);
  if (it == Bindings().end()) return nullptr;
  return reinterpret_cast<DLGPROC>(reinterpret_cast<void*>(it->second));
}

bool RegisterDialogClass() {
  static const bool registered = [] {
    WNDCLASSEXA dialogClass{};
    dialogClass.cbSize = sizeof dialogClass;
    dialogClass.style = CS_DBLCLKS | CS_SAVEBITS;
    dialogClass.lpfnWndProc = DefDlgProcA;
    dialogClass.cbWndExtra = DLGWINDOWEXTRA;
    dialogClass.hInstance = GetModuleHandleA(nullptr);
    dialogClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    dialogClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    dialogClass.lpszClassName = kDialogClass;
    return RegisterClassExA(&dialogClass) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
  }();
  return registered;
}

void CentreOnScreen(HWND dialog) {
  RECT box{};
  GetWindowRect(dialog, &box);
  const int width = box.right - box.left;
  const int height = box.bottom - box.top;
  const int x = (GetSystemMetrics(SM_CXSCREEN) - width) / 2;
  const int y = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;
  SetWindowPos(dialog, HWND_TOP, x > 0 ? x : 0, y > 0 ? y : 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
}

BOOL OnInitDialog(HWND dialog, Session& session) {
  session.dialog = dialog;
  const DialogRequest& request = *session.request;
  if (request.iconId != 0) {
    HICON icon = LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(request.iconId));
    if (!icon) icon = LoadIconA(nullptr, IDI_APPLICATION);
    SendDlgItemMessageA(dialog, kIconControlId, STM_SETICON, reinterpret_cast<WPARAM>(icon), 0);
  }
  if (request.checkBoxId != 0) {
    CheckDlgButton(dialog, request.checkBoxId, request.checked ? BST_CHECKED : BST_UNCHECKED);
  }
  if (IsBanner(request)) CentreOnScreen(dialog);
  if (request.closeAfterMs != 0) SetTimer(dialog, kBannerTimer, request.closeAfterMs, nullptr);
  if (!request.fields.empty()) {
    session.focusedField = 0;
    SetFocus(GetDlgItem(dialog, request.fields.front().controlId));
    return FALSE;  // the focus is set
  }
  return TRUE;
}

void Close(HWND dialog, Session& session, bool accepted) {
  const DialogRequest& request = *session.request;
  KillTimer(dialog, kBannerTimer);
  session.closed = true;
  session.answer = DialogAnswer{};
  session.answer.accepted = accepted;
  if (accepted && !IsBanner(request)) {
    for (const DialogField& field : request.fields) {
      char text[256] = {};
      GetDlgItemTextA(dialog, field.controlId, text, sizeof text);
      session.answer.fields.emplace_back(text);
    }
    if (request.checkBoxId != 0) session.answer.checked = IsDlgButtonChecked(dialog, request.checkBoxId) == BST_CHECKED;
  }
  EndDialog(dialog, accepted ? IDOK : IDCANCEL);
}

// The field whose edit has the focus now, or the one that had it last.
std::size_t FocusedField(HWND dialog, const Session& session) {
  const HWND focus = GetFocus();
  if (focus && IsChild(dialog, focus)) {
    const int id = GetDlgCtrlID(focus);
    const auto& fields = session.request->fields;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].controlId == id) return i;
    }
    return fields.size();  // a button or the check box
  }
  return session.focusedField;
}

void OnOk(HWND dialog, Session& session) {
  const DialogRequest& request = *session.request;
  if (request.okMovesFocus) {
    const std::size_t field = FocusedField(dialog, session);
    if (field + 1 < request.fields.size()) {
      session.focusedField = field + 1;
      SetFocus(GetDlgItem(dialog, request.fields[field + 1].controlId));
      return;
    }
  }
  Close(dialog, session, true);
}

void NoteFocus(Session& session, int controlId) {
  const auto& fields = session.request->fields;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].controlId == controlId) session.focusedField = i;
  }
}

}  // namespace

std::vector<unsigned short> BuildDialogTemplate(const DialogRequest& request) {
  const bool banner = IsBanner(request);
  const short width = banner ? kBannerWidth : kFormWidth;
  TemplateWriter t;
  // The header; its number of items is filled in at the end.
  DWORD style = DS_SETFONT | DS_MODALFRAME | WS_POPUP | WS_VISIBLE;
  if (banner) {
    style |= WS_BORDER;
  } else {
    style |= WS_CAPTION | WS_SYSMENU | DS_CENTER;
  }
  t.Dword(style);
  t.Dword(0);
  const std::size_t countAt = t.Words().size();
  t.Word(0);
  t.Word(0);
  t.Word(0);
  t.Word(static_cast<WORD>(width));
  const std::size_t heightAt = t.Words().size();
  t.Word(0);
  t.Word(0);  // no menu
  t.Text(kDialogClass);
  t.Text(request.title);
  t.Word(kFontPoints);
  t.Text(kFontName);

  short y = kMargin;
  short textLeft = kMargin;
  if (request.iconId != 0) {
    t.Item(SS_ICON, kMargin, y, kIconSize, kIconSize, kIconControlId, kStaticAtom, "");
    textLeft = static_cast<short>(kMargin + kIconSize + kMargin);
  }
  if (!request.text.empty()) {
    const short textWidth = static_cast<short>(width - textLeft - kMargin);
    const short height = TextHeight(request.text, textWidth);
    const short top = request.iconId != 0 && height < kIconSize ? static_cast<short>(y + (kIconSize - height) / 2) : y;
    t.Item(SS_LEFT | SS_NOPREFIX, textLeft, top, textWidth, height, kTextControlId, kStaticAtom, request.text);
    y = static_cast<short>(top + height + kMargin);
  }
  if (request.iconId != 0 && y < kMargin + kIconSize + kMargin) y = static_cast<short>(kMargin + kIconSize + kMargin);
  for (const DialogField& field : request.fields) {
    t.Item(SS_LEFT, kMargin, static_cast<short>(y + 3), kLabelWidth, kTextLineHeight, kStaticId, kStaticAtom,
           field.label);
    t.Item(ES_LEFT | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, static_cast<short>(kMargin + kLabelWidth), y,
           static_cast<short>(width - 2 * kMargin - kLabelWidth), kEditHeight, static_cast<WORD>(field.controlId),
           kEditAtom, "");
    y = static_cast<short>(y + kRowHeight);
  }
  if (request.checkBoxId != 0) {
    t.Item(BS_AUTOCHECKBOX | WS_TABSTOP, kMargin, y, static_cast<short>(width - 2 * kMargin), kCheckHeight,
           static_cast<WORD>(request.checkBoxId), kButtonAtom, request.checkBoxLabel);
    y = static_cast<short>(y + kCheckHeight + kMargin);
  }
  const bool ok = !request.okLabel.empty();
  const bool cancel = !request.cancelLabel.empty();
  if (ok || cancel) {
    short x = static_cast<short>(width - kMargin - kButtonWidth);
    if (cancel) {
      t.Item(BS_PUSHBUTTON | WS_TABSTOP, x, y, kButtonWidth, kButtonHeight, IDCANCEL, kButtonAtom,
             request.cancelLabel);
      x = static_cast<short>(x - kButtonWidth - kMargin);
    }
    if (ok) {
      t.Item(BS_DEFPUSHBUTTON | WS_TABSTOP, x, y, kButtonWidth, kButtonHeight, IDOK, kButtonAtom, request.okLabel);
    }
    y = static_cast<short>(y + kButtonHeight + kMargin);
  }
  t.Words()[countAt] = t.Items();
  t.Words()[heightAt] = static_cast<WORD>(y);
  return std::move(t.Words());
}

void Win32Dialogs::OpenDialog(std::uint32_t owner, const DialogRequest& request, DialogAnswerHandler onAnswer) {
  std::ostream& out = errors_ != nullptr ? *errors_ : std::cerr;
  const bool banner = IsBanner(request);
  const std::string name = OneLine(banner ? "banner" : request.title);
  if (banner) out << "dialog: banner: " << OneLine(request.text) << "\n" << std::flush;
  // A newer dialog replaces the open ones: they answer as cancelled now and
  // close when this one has (their loops are under this one's).
  for (Session* older : open_) {
    if (older->answered) continue;
    older->answer = DialogAnswer{};
    older->answer.accepted = IsBanner(*older->request);
    Answer(*older);
    if (older->dialog) EndDialog(older->dialog, IDCANCEL);
  }

  Session session;
  session.request = &request;
  session.onAnswer = std::move(onAnswer);
  const std::vector<unsigned short> words = BuildDialogTemplate(request);
  DLGPROC procedure = ProcedureOf(request.resource);
  if (!procedure) procedure = [](HWND d, UINT m, WPARAM w, LPARAM l) -> INT_PTR {
    return CommonDialogProcedure(d, m, w, l);
  };
  INT_PTR result = -1;
  DWORD error = 0;
  if (RegisterDialogClass()) {
    open_.push_back(&session);
    SetLastError(0);
    result = DialogBoxIndirectParamA(GetModuleHandleA(nullptr), reinterpret_cast<LPCDLGTEMPLATEA>(words.data()),
                                     ToHwnd(owner), procedure, reinterpret_cast<LPARAM>(&session));
    error = GetLastError();
    std::erase(open_, &session);
  } else {
    error = GetLastError();
  }
  if (session.answered) return;  // replaced by a newer one
  if (result == -1 || !session.dialog) {
    // Not shown: a form counts as cancelled, a banner as shown.
    if (!banner) out << "dialog: " << name << ": cancelled (not shown: " << ErrorText(error) << ")\n" << std::flush;
    session.answer = DialogAnswer{};
    session.answer.accepted = banner;
    Answer(session);
    return;
  }
  if (!session.closed) {
    // Gone with its owner (the window closed under it): as cancelled.
    session.answer = DialogAnswer{};
    session.answer.accepted = banner;
  }
  if (!banner) out << "dialog: " << name << ": " << (session.answer.accepted ? "OK" : "cancelled") << "\n" << std::flush;
  Answer(session);
}

void Win32Dialogs::Answer(Session& session) {
  if (session.answered) return;
  session.answered = true;
  if (session.onAnswer) session.onAnswer(session.answer);
}

}  // namespace hestara::platform::win32

namespace hestara::platform {

std::intptr_t CommonDialogProcedure(void* window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
  using win32::Win32Dialogs;
  const HWND dialog = static_cast<HWND>(window);
  if (message == WM_INITDIALOG) {
    auto* session = reinterpret_cast<Win32Dialogs::Session*>(lParam);
    SetWindowLongPtrA(dialog, DWLP_USER, lParam);
    return session ? win32::OnInitDialog(dialog, *session) : TRUE;
  }
  auto* session = reinterpret_cast<Win32Dialogs::Session*>(GetWindowLongPtrA(dialog, DWLP_USER));
  if (!session || session->answered) {
    if (session && message == WM_COMMAND) EndDialog(dialog, IDCANCEL);
    return FALSE;
  }
  switch (message) {
    case WM_TIMER:
      if (wParam != win32::kBannerTimer) return FALSE;
      win32::Close(dialog, *session, true);
      return TRUE;
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDOK: win32::OnOk(dialog, *session); return TRUE;
        case IDCANCEL:
          // A banner has been shown whichever way it goes.
          win32::Close(dialog, *session, win32::IsBanner(*session->request));
          return TRUE;
        default:
          if (HIWORD(wParam) == EN_SETFOCUS) win32::NoteFocus(*session, LOWORD(wParam));
          return FALSE;
      }
    default: return FALSE;
  }
}

void BindDialogProcedure(std::string_view resource, WindowProcedure procedure) {
  std::lock_guard<std::mutex> lock(win32::BindingMutex());
  win32::Bindings()[std::string(resource)] = procedure;
}

}  // namespace hestara::platform
