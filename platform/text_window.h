#pragma once
// Text painted into a window's client area: the older bridge's screen text.
// The program measures the window (client height, line height of its font)
// to know how many lines fit, and repaints the whole area when a line is
// added. On POSIX there is no screen: the headless service keeps the lines
// of each window's last paint and reports a fixed size (see
// platform/posix/headless_text_window.h), so the number of lines that fit is
// the same on every machine.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/window_system.h"

namespace hestara::platform {

// What a paint draws with.
class ITextCanvas {
 public:
  virtual ~ITextCanvas() = default;
  // Character height plus external leading of the window's font, in pixels.
  virtual int LineHeight() = 0;
  virtual void SetTextBackground(std::uint8_t red, std::uint8_t green, std::uint8_t blue) = 0;
  virtual void PaintText(int x, int y, std::string_view text) = 0;
};

struct TextWindowSize {
  int clientHeight = 0;  // of the client area, in pixels
  int lineHeight = 0;    // character height plus external leading of its font
};

// One line of a paint, where it was drawn.
struct PaintedLine {
  int x = 0;
  int y = 0;
  std::string text;
  bool operator==(const PaintedLine&) const = default;
};

class ITextWindows {
 public:
  virtual ~ITextWindows() = default;
  virtual TextWindowSize Measure(WindowHandle window) = 0;
  // Erases the client area and paints it at once: returns when paint has run.
  virtual void Repaint(WindowHandle window, const std::function<void(ITextCanvas&)>& paint) = 0;
  // The lines of the window's last paint, as drawn (empty when it was never
  // painted or the platform cannot tell).
  virtual std::vector<PaintedLine> LastPaint(WindowHandle window) {
    (void)window;
    return {};
  }
};

}  // namespace hestara::platform
