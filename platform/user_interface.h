#pragma once
// The user interface the programs use: message boxes, notices, the tray icon
// and the debug window's visibility. Headless on POSIX: every message box and
// notice is kept and written as one line "notice: <caption>: <text>" to
// standard error; the dashboard draws the kept state later.
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "platform/menus.h"

namespace hestara::platform {

// The screen as a program's window sees it: the width and height a window
// may take at most (the whole screen less the task bar), and the height of a
// window's caption.
struct ScreenMetrics {
  int fullScreenWidth = 1024;
  int fullScreenHeight = 748;
  int captionHeight = 20;
};

class IUserInterface {
 public:
  virtual ~IUserInterface() = default;
  // A message box with an OK button, owned by the foreground window.
  virtual void ShowMessageBox(std::string_view caption, std::string_view text) = 0;
  // A notice that does not block its caller; a new one may close the previous.
  // Returns an id for CloseNotice.
  virtual std::uint32_t ShowNotice(std::string_view caption, std::string_view text) = 0;
  virtual void CloseNotice(std::uint32_t id) = 0;
  // The same with a message-box icon style (16 stop, 64 information); a
  // platform without icons shows the plain notice.
  virtual std::uint32_t ShowStyledNotice(std::string_view caption, std::string_view text, int iconStyle) {
    (void)iconStyle;
    return ShowNotice(caption, text);
  }
  // Tray icon: shown with an icon id, changed, removed.
  virtual void SetTrayIcon(int iconId, std::string_view tip) = 0;
  virtual void RemoveTrayIcon() = 0;
  virtual int TrayIcon() const = 0;  // 0 when none is shown
  // The window that receives the tray icon's mouse messages and the popup
  // menu's commands, and the message the mouse messages come as: each
  // program names its own (the serial bridge WM_APP + 5, the older bridge
  // WM_COMMAND), with the icon's id (216) in wParam and the mouse message in
  // lParam; window 0: none. Set before the icon is shown.
  virtual void SetTrayWindow(std::uint32_t window, std::uint32_t callbackMessage) {
    (void)window;
    (void)callbackMessage;
  }
  // One line of a popup menu; id 0 is a separator.
  struct PopupItem {
    std::uint32_t id;
    std::string_view text;
  };
  // How a popup menu lies at the cursor and which button picks from it:
  // each program's own.
  enum class PopupPlacement {
    kLeftAlignedLeftButton,    // its left edge at the cursor, left button
    kRightAlignedRightButton,  // its right edge at the cursor, right button
  };
  // Shows a popup menu at the cursor, on the main thread; the chosen item
  // reaches the tray window as a command notice (wParam the id). False, and
  // nothing shown, where the platform has no popup menus.
  virtual bool ShowPopupMenu(std::span<const PopupItem> items, std::uint32_t defaultId, PopupPlacement placement) {
    (void)items;
    (void)defaultId;
    (void)placement;
    return false;
  }
  // Whether the debug window (the communications log's list) is shown; the
  // program decides, the platform keeps the state for whatever draws it.
  virtual void SetDebugWindowShown(bool shown) { (void)shown; }
  virtual bool DebugWindowShown() const { return false; }
  // What a page drawing the program's windows needs besides the above, told
  // by the program as its windows change (main thread; nothing on a platform
  // that draws real windows):
  // the tray's popup menu, once at start;
  virtual void DescribeTrayMenu(std::span<const PopupItem> items, std::uint32_t defaultId) {
    (void)items;
    (void)defaultId;
  }
  // the debug window's list: a line added at the end, the first line
  // removed, the list emptied;
  virtual void DebugWindowLineAdded(std::string_view text) { (void)text; }
  virtual void DebugWindowFirstLineRemoved() {}
  virtual void DebugWindowCleared() {}
  // where the debug window's buttons go (1 OK, 2 Cancel, 3 "Clear Log
  // Window"), called on the main thread; empty: nowhere;
  virtual void SetDebugWindowButtons(std::function<void(int id)> onButton) { (void)onButton; }
  // the device status table: its 4 rows of 256 bytes, row after row.
  virtual void ShowStatusTable(std::span<const std::uint8_t> rows) { (void)rows; }
  // A program's visible window (the older bridge's main window): its menu
  // bar, the check marks of its items, and whether it is shown. The chosen
  // item reaches the window as a command notice. Main thread; nothing on a
  // platform without windows on a screen.
  virtual void SetWindowMenuBar(std::uint32_t window, const MenuBar& bar) {
    (void)window;
    (void)bar;
  }
  virtual void SetMenuItemChecked(std::uint32_t window, std::uint32_t id, bool checked) {
    (void)window;
    (void)id;
    (void)checked;
  }
  virtual void SetWindowShown(std::uint32_t window, bool shown) {
    (void)window;
    (void)shown;
  }
  // The screen's size (a platform without a screen reports a 1024 x 768 one).
  virtual ScreenMetrics Screen() const { return {}; }
};

}  // namespace hestara::platform
