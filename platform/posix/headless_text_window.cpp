/*
 * Runs each paint function on a canvas that records text and position, then stores the recorded
 * lines per window for LastPaint to copy out. The paint runs before the mutex is taken, so a paint
 * function may itself call LastPaint without a deadlock.
 */
#include "platform/posix/headless_text_window.h"

#include <utility>

namespace hestara::platform::posix {
namespace {

class KeepingCanvas final : public ITextCanvas {
 public:
  int LineHeight() override { return HeadlessTextWindows::kLineHeight; }
  void SetTextBackground(std::uint8_t, std::uint8_t, std::uint8_t) override {}
  void PaintText(int x, int y, std::string_view text) override { lines.push_back(PaintedLine{x, y, std::string(text)}); }
  std::vector<PaintedLine> lines;
};

}  // namespace

TextWindowSize HeadlessTextWindows::Measure(WindowHandle) { return {kClientHeight, kLineHeight}; }

void HeadlessTextWindows::Repaint(WindowHandle window, const std::function<void(ITextCanvas&)>& paint) {
  KeepingCanvas canvas;
  if (paint) paint(canvas);
  std::lock_guard lock(mu_);
  // Replaces the window's earlier lines as a whole; an empty paint function leaves an empty list.
  painted_[window] = std::move(canvas.lines);
}

std::vector<PaintedLine> HeadlessTextWindows::LastPaint(WindowHandle window) {
  std::lock_guard lock(mu_);
  const auto it = painted_.find(window);
  return it == painted_.end() ? std::vector<PaintedLine>{} : it->second;
}

}  // namespace hestara::platform::posix
