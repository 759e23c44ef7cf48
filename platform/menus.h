#pragma once
// A window's menu bar, described by the program once: Windows builds the
// window's menu from it, a page draws it. The chosen item reaches the
// window as a command notice (wParam its id), as a menu's command does.
#include <cstdint>
#include <string>
#include <vector>

namespace hestara::platform {

struct MenuItem {
  std::uint32_t id = 0;  // 0: a separator
  std::string text;      // "&On": the letter after & is the item's key
};

struct MenuPopup {
  std::string text;  // "&House Code"
  std::vector<MenuItem> items;
};

struct MenuBar {
  std::string resource;  // the menu's resource name ("MENU")
  std::vector<MenuPopup> popups;
};

}  // namespace hestara::platform
