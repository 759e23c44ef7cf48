#pragma once
// The tray icon and its popup menu. Main thread only: the icon's state is
// not locked, so a worker thread hands its icon to the main loop.
#include <cstdint>
#include <span>
#include <string_view>

namespace hestara::platform {

class ITrayIcon {
 public:
  virtual ~ITrayIcon() = default;
  // The window that receives the tray icon's mouse messages and the popup
  // menu's commands, and the message the mouse messages come as: each
  // program names its own (the serial bridge WM_APP + 5, the older bridge
  // WM_COMMAND), with the icon's id (216) in wParam and the mouse message in
  // lParam; window 0: none. Set before the icon is shown.
  virtual void SetTrayWindow(std::uint32_t window, std::uint32_t callbackMessage) = 0;
  // Tray icon: shown with an icon id, changed, removed.
  virtual void SetTrayIcon(int iconId, std::string_view tip) = 0;
  virtual void RemoveTrayIcon() = 0;
  virtual int TrayIcon() const = 0;  // 0 when none is shown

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
  // Shows a popup menu at the cursor; the chosen item reaches the tray
  // window as a command notice (wParam the id). False, and nothing shown,
  // where the platform has no popup menus.
  virtual bool ShowPopupMenu(std::span<const PopupItem> items, std::uint32_t defaultId, PopupPlacement placement) = 0;
  // The tray's popup menu, told once at start for a page that draws it
  // (nothing where the platform draws real menus).
  virtual void DescribeTrayMenu(std::span<const PopupItem> items, std::uint32_t defaultId) = 0;
};

}  // namespace hestara::platform
