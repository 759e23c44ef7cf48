#pragma once
// Text windows without a screen. Every window measures the same: a client
// area of kClientHeight pixels and a font of kLineHeight pixels a line, so
// kClientHeight / kLineHeight = 25 lines fit, on every machine and in every
// test. A repaint runs the paint on a canvas that keeps what it draws; the
// lines of each window's last paint stay until the next one.
#include <map>
#include <mutex>
#include <vector>

#include "platform/text_window.h"

namespace hestara::platform::posix {

class HeadlessTextWindows final : public ITextWindows {
 public:
  static constexpr int kClientHeight = 400;
  static constexpr int kLineHeight = 16;

  TextWindowSize Measure(WindowHandle window) override;
  void Repaint(WindowHandle window, const std::function<void(ITextCanvas&)>& paint) override;
  std::vector<PaintedLine> LastPaint(WindowHandle window) override;

 private:
  std::mutex mu_;
  std::map<WindowHandle, std::vector<PaintedLine>> painted_;
};

}  // namespace hestara::platform::posix
