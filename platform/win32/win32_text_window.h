#pragma once
// The screen text on Windows, painted with GDI into the window's client
// area: Measure is the client area's height (GetClientRect) and the line
// height of the window's font (GetTextMetricsA: tmHeight +
// tmExternalLeading); Repaint erases the client area with the class's
// background and runs the program's paint at once on the window's device
// context (SetBkColor, TextOutA), then validates the area, so a line is on
// the screen before the call returns. A window that cannot be drawn on (not
// shown, gone) is painted into a memory context instead, so the program's
// view of what it painted stays one. LastPaint keeps the lines of each
// window's last paint, as drawn. Main thread.
#include <map>
#include <mutex>
#include <vector>

#include "platform/text_window.h"

namespace hestara::platform::win32 {

class Win32TextWindows final : public ITextWindows {
 public:
  TextWindowSize Measure(WindowHandle window) override;
  void Repaint(WindowHandle window, const std::function<void(ITextCanvas&)>& paint) override;
  std::vector<PaintedLine> LastPaint(WindowHandle window) override;

 private:
  std::mutex mutex_;
  std::map<WindowHandle, std::vector<PaintedLine>> lastPaint_;
};

}  // namespace hestara::platform::win32
