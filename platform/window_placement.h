#pragma once
// Where a program's visible window (the older bridge's main window) lies on
// the screen: its outer edges in screen coordinates. Main thread only.
#include <optional>

#include "platform/window_system.h"

namespace hestara::platform {

struct ScreenRect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  bool operator==(const ScreenRect&) const = default;
};

class IWindowPlacement {
 public:
  virtual ~IWindowPlacement() = default;
  // Moves and sizes the window to rect (before it is shown, so it comes up
  // there). Nothing where windows have no place on a screen.
  virtual void PlaceWindow(WindowHandle window, const ScreenRect& rect) = 0;
  // The window's rectangle now; nullopt where windows have no place on a
  // screen, and while it is minimised (it has no place of its own then).
  virtual std::optional<ScreenRect> WindowRectangle(WindowHandle window) const = 0;
};

}  // namespace hestara::platform
