#pragma once
// A program's visible window (the older bridge's main window): its menu bar,
// the check marks of its items, and whether it is shown. The chosen item
// reaches the window as a command notice. Main thread; nothing on a
// platform without windows on a screen.
#include <cstdint>

#include "platform/menus.h"

namespace hestara::platform {

class IVisibleWindow {
 public:
  virtual ~IVisibleWindow() = default;
  virtual void SetWindowMenuBar(std::uint32_t window, const MenuBar& bar) = 0;
  virtual void SetMenuItemChecked(std::uint32_t window, std::uint32_t id, bool checked) = 0;
  virtual void SetWindowShown(std::uint32_t window, bool shown) = 0;
};

}  // namespace hestara::platform
