#pragma once
// The main window's remembered position, the setting "Com32Position" as
// "x,y,width,height". Reading keeps the window on the screen: with W the
// full-screen width - 10 and H the full-screen height + the caption height
// - 10, a window reaching past W or H is moved left or up until it ends
// there, then its edges are held inside 5..W and 5..H. Saving, with W and H
// without the 10, saves nothing for a window whose left edge lies beyond W or
// top beyond H, and otherwise holds the edges inside 0..W and 0..H.
// A text that cannot be a window's rectangle (fewer than four numeric
// fields, or a width or height of 0 or less) is read as the default.
#include <array>
#include <optional>
#include <string>

#include "hestara/strings/string_table.h"
#include "platform/settings.h"
#include "platform/screen.h"
#include "platform/window_placement.h"

namespace brevlin {

inline constexpr std::string_view kWindowPositionSetting = "Com32Position";

// The window's outer edges on the screen (rWindowPos).
using WindowRect = hestara::platform::ScreenRect;

// The two rules on their own: the rectangle read from x, y, width, height;
// and the text to save for a rectangle (none: nothing is saved).
WindowRect PlaceWindow(int x, int y, int width, int height, const hestara::platform::ScreenMetrics& screen);
std::optional<std::string> SavedWindowPosition(const WindowRect& rect, const hestara::platform::ScreenMetrics& screen);
// x, y, width and height of a setting's text as GetInt reads four of them;
// nullopt when fewer than four fields hold a number (one that starts, after
// blanks and a sign, with a digit) or the width or height is 0 or less.
std::optional<std::array<int, 4>> PositionFields(std::string_view text);

// The rules on the setting.
WindowRect GetWindowPosition(hestara::platform::ISettingsStore& settings, const hestara::StringTable& strings,
                             const hestara::platform::ScreenMetrics& screen);
void SaveWindowPos(hestara::platform::ISettingsStore& settings, const hestara::StringTable& strings,
                   const hestara::platform::ScreenMetrics& screen, const WindowRect& rect);

}  // namespace brevlin
