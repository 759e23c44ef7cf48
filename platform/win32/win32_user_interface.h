#pragma once
// The user interface on Windows.
// - A message box is MessageBoxA with an OK button, owned by the foreground
//   window; it waits for the user as a box does, while the loop under it
//   keeps serving the thread's windows.
// - A notice is a message box on a thread of its own, so its caller never
//   waits; CloseNotice closes it (the Cancel command of an OK box).
// - A modal notice (Win32ModalNotices, the older bridge's) is a task-modal
//   message box on the calling thread, whose loop keeps serving the
//   thread's windows; a close finds this process's box by its caption.
// - The tray icon is Shell_NotifyIconA, looked up in SHELL32 at every call
//   (a shell that starts later, or none, is no fault), on a hidden window of
//   its own or on the tray window the program names, which then gets the
//   icon's mouse messages (as the program's callback message, wParam 216)
//   and the popup menu's commands (TrackPopupMenu, placed as the program
//   asks); its icons are the program's icon resources
//   by id, the system's application icon when the program has none.
// - A program's visible window (the older bridge's): its menu bar is a real
//   menu (CreateMenu, AppendMenuA, SetMenu) built from the MenuBar, whose
//   chosen items come to the window as WM_COMMAND as the popup's do; a check
//   mark is CheckMenuItem; shown or hidden is ShowWindow.
// - The debug window is a real window (debug_window.h), made on the main
//   thread at its first use; its buttons reach the program there.
// Every box and notice is also written as one line
// "notice: <caption>: <text>" to the error stream, as on every platform.
#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>

#include "platform/modal_notices.h"
#include "platform/user_interface.h"
#include "platform/win32/win32_debug_window.h"
#include "platform/window_placement.h"

namespace hestara::platform::win32 {

// A text of a notice or dialog line on one line: a line end as "\n".
std::string OneLine(std::string_view text);

class Win32UserInterface final : public IUserInterface {
 public:
  explicit Win32UserInterface(std::ostream* errors = nullptr);
  ~Win32UserInterface() override;  // closes the open notices and removes the tray icon
  Win32UserInterface(const Win32UserInterface&) = delete;
  Win32UserInterface& operator=(const Win32UserInterface&) = delete;

  void ShowMessageBox(std::string_view caption, std::string_view text) override;
  std::uint32_t ShowNotice(std::string_view caption, std::string_view text) override;
  std::uint32_t ShowStyledNotice(std::string_view caption, std::string_view text, int iconStyle) override;
  void CloseNotice(std::uint32_t id) override;
  void SetTrayIcon(int iconId, std::string_view tip) override;
  void RemoveTrayIcon() override;
  int TrayIcon() const override;
  void SetTrayWindow(std::uint32_t window, std::uint32_t callbackMessage) override;
  bool ShowPopupMenu(std::span<const PopupItem> items, std::uint32_t defaultId, PopupPlacement placement) override;
  // The popup is a real menu, built when it is shown: nothing to keep.
  void DescribeTrayMenu(std::span<const PopupItem>, std::uint32_t) override {}
  void SetDebugWindowShown(bool shown) override;
  bool DebugWindowShown() const override;
  void DebugWindowLineAdded(std::string_view text) override;
  void DebugWindowFirstLineRemoved() override;
  void DebugWindowCleared() override;
  void SetDebugWindowButtons(std::function<void(int id)> onButton) override;
  // The debug window itself (null until first used), for whoever reads it back.
  HWND DebugWindowHandle() const { return debugWindow_.Handle(); }
  ScreenMetrics Screen() const override;
  // The status table is drawn by the GUI program it is sent to, not here.
  void ShowStatusTable(std::span<const std::uint8_t>) override {}
  void SetWindowMenuBar(std::uint32_t window, const MenuBar& bar) override;
  void SetMenuItemChecked(std::uint32_t window, std::uint32_t id, bool checked) override;
  void SetWindowShown(std::uint32_t window, bool shown) override;

  struct Notice;

 private:
  void Emit(std::string_view caption, std::string_view text);
  bool NotifyTray(unsigned long action, int iconId, const std::string& tip);

  std::ostream* errors_;
  mutable std::mutex mutex_;
  std::map<std::uint32_t, std::shared_ptr<Notice>> notices_;
  std::uint32_t nextNotice_ = 1;
  void* trayWindow_ = nullptr;  // the icon's own window while no tray window is set
  std::uint32_t trayOwner_ = 0;
  std::uint32_t trayCallback_ = 0;  // the tray window's callback message
  int trayIcon_ = 0;
  bool debugShown_ = false;
  DebugWindow debugWindow_;  // main thread only, never under mutex_: its buttons call back into the program
};

// The older bridge's notices: task-modal boxes on the calling thread.
class Win32ModalNotices final : public IModalNotices {
 public:
  explicit Win32ModalNotices(std::ostream* errors = nullptr) : errors_(errors) {}
  void ShowModalNotice(std::string_view caption, std::string_view text, int iconStyle) override;
  void CloseModalNotice(std::string_view caption) override;

 private:
  std::ostream* errors_;
};

// A window's place: SetWindowPos and GetWindowRect.
class Win32WindowPlacement final : public IWindowPlacement {
 public:
  void PlaceWindow(WindowHandle window, const ScreenRect& rect) override;
  std::optional<ScreenRect> WindowRectangle(WindowHandle window) const override;
};

}  // namespace hestara::platform::win32
