#pragma once
// The older bridge's tray icon: 3 idle, 4 written to the driver, 5 read from
// it, 6 receive time-out; each activity icon goes back to idle 300 ms later
// (timer 12). The first icon adds it, later ones change it, -1 removes it.
// The icon's mouse events come to the main window as WM_COMMAND with wParam
// 216 and the mouse message in lParam. Its popup menu (Menu), tracked at the
// cursor, right-aligned, with the right button, offers 218 "Help" (the
// default), 217 "Launch Hestara", a separator and 219 "Close".
#include <cstdint>
#include <string>

#include "brevlin/driver_link/link_collaborators.h"
#include "hestara/strings/string_table.h"
#include "platform/tray_icon.h"
#include "platform/window_system.h"

namespace brevlin {

inline constexpr int kTrayRemove = -1;
inline constexpr std::uint32_t kTrayPeriodMs = 300;
inline constexpr std::size_t kTrayTipMax = 63;

class CTray final : public ITray {
 public:
  // mainWindow: where the icon's events and the popup's commands go.
  CTray(hestara::platform::IWindowSystem& windows, hestara::platform::ITrayIcon& ui,
        const hestara::BrevlinStringTable& strings, hestara::platform::WindowHandle mainWindow);

  // Tells the user interface that the icon's events and the popup's
  // commands go to the main window (as WM_COMMAND), and the popup's items.
  void DescribeMenu();

  // ITray: shows (add or change) the icon, or removes it (-1).
  void Tray(int iconId) override;
  // Timer 12: idle again, the timer stopped.
  void OnTrayTimer();
  // The popup menu: 1, or 0 when it cannot be shown (a platform without
  // popup menus, where nothing is shown).
  int Menu();

  bool bAdd() const { return bAdd_; }
  std::uint32_t idIcon() const { return idIcon_; }

 private:
  struct MenuItems;

  hestara::platform::IWindowSystem& windows_;
  hestara::platform::ITrayIcon& ui_;
  const hestara::BrevlinStringTable& strings_;
  const hestara::platform::WindowHandle mainWindow_;
  bool bAdd_ = false;
  std::uint32_t idIcon_ = 0;
};

}  // namespace brevlin
