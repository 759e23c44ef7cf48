#include "brevlin/program/window_position.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "platform/settings_helpers.h"

namespace brevlin {

namespace {

constexpr int kReadMargin = 10;
constexpr int kLeastEdge = 5;
// A setting's numbers are held to the coordinates a screen can have, so the
// arithmetic below never overflows whatever the setting holds.
constexpr int kCoordinateLimit = 32767;
int Coordinate(int v) { return std::clamp(v, -kCoordinateLimit, kCoordinateLimit); }

}  // namespace

WindowRect PlaceWindow(int x, int y, int width, int height, const hestara::platform::ScreenMetrics& screen) {
  const int w = screen.fullScreenWidth - kReadMargin;
  const int h = screen.fullScreenHeight + screen.captionHeight - kReadMargin;
  x = Coordinate(x);
  y = Coordinate(y);
  width = Coordinate(width);
  height = Coordinate(height);
  WindowRect r{x, y, x + width, y + height};
  // Too far right, the window slides left and keeps its width: with w 1014, x 900 and width 300,
  // right 1200 becomes 1014 and left 714.
  if (r.right > w) {
    r.left -= r.right - w;
    r.right = w;
  }
  if (r.bottom > h) {
    r.top -= r.bottom - h;
    r.bottom = h;
  }
  // Sliding a window wider than the screen can push left below 5; raising it here shrinks the
  // window instead.
  r.left = std::max(r.left, kLeastEdge);
  r.top = std::max(r.top, kLeastEdge);
  r.right = std::min(r.right, w);
  r.bottom = std::min(r.bottom, h);
  return r;
}

std::optional<std::string> SavedWindowPosition(const WindowRect& rect, const hestara::platform::ScreenMetrics& screen) {
  const int w = screen.fullScreenWidth;
  const int h = screen.fullScreenHeight + screen.captionHeight;
  // Nothing is written for a window starting beyond the right or bottom edge, so the earlier
  // setting stays.
  if (rect.left > w || rect.top > h) return std::nullopt;
  WindowRect r = rect;
  // Edges are cut, not slid: left -50 and right 300 are saved as left 0, width 300.
  r.left = std::max(r.left, 0);
  r.top = std::max(r.top, 0);
  r.right = std::min(r.right, w);
  r.bottom = std::min(r.bottom, h);
  char text[64];
  std::snprintf(text, sizeof text, "%d,%d,%d,%d", r.left, r.top, r.Width(), r.Height());
  return std::string(text);
}

std::optional<std::array<int, 4>> PositionFields(std::string_view text) {
  std::array<int, 4> v{};
  int stored = 0;
  int taken = 0;
  std::size_t at = 0;
  while (at < text.size() && taken < 4) {
    const std::size_t end = std::min(text.find(',', at), text.size());
    const std::string field(text.substr(at, end - at));
    at = end + 1;
    ++taken;
    if (field.empty()) continue;  // uses up one of the four, stores nothing
    std::size_t digit = field.find_first_not_of(" \t");
    if (digit != std::string::npos && (field[digit] == '+' || field[digit] == '-')) ++digit;
    if (digit == std::string::npos || digit >= field.size() ||
        !std::isdigit(static_cast<unsigned char>(field[digit]))) {
      return std::nullopt;  // a field that is not a number
    }
    v[static_cast<std::size_t>(stored++)] =
        static_cast<int>(std::clamp(std::strtol(field.c_str(), nullptr, 10), -2147483647L - 1, 2147483647L));
  }
  if (stored < 4 || v[2] <= 0 || v[3] <= 0) return std::nullopt;
  return v;
}

WindowRect GetWindowPosition(hestara::platform::ISettingsStore& settings, const hestara::StringTable& strings,
                             const hestara::platform::ScreenMetrics& screen) {
  const int w = screen.fullScreenWidth - kReadMargin;
  const int h = screen.fullScreenHeight + screen.captionHeight - kReadMargin;
  char defaultText[64];
  std::snprintf(defaultText, sizeof defaultText, "5,5,%d,%d", w, h);
  char text[hestara::platform::kGetIntBufferSize];
  hestara::platform::Get(settings, strings, kWindowPositionSetting, defaultText, text, sizeof text);
  const std::array<int, 4> v = PositionFields(text).value_or(std::array<int, 4>{kLeastEdge, kLeastEdge, w, h});
  return PlaceWindow(v[0], v[1], v[2], v[3], screen);
}

void SaveWindowPos(hestara::platform::ISettingsStore& settings, const hestara::StringTable& strings,
                   const hestara::platform::ScreenMetrics& screen, const WindowRect& rect) {
  if (const auto text = SavedWindowPosition(rect, screen)) {
    hestara::platform::Write(settings, strings, kWindowPositionSetting, *text);
  }
}

}  // namespace brevlin
