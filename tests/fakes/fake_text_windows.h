/*
 * Gives every window the same size and runs each paint callback at once against a canvas that
 * records it. Repaint keeps the canvas's lines as that window's last paint, replacing the earlier
 * ones, and adds its background to one list shared by all windows. There is no lock, so calls must
 * not overlap between threads.
 */
#pragma once
// Text windows for unit tests: the size a test sets, every paint kept.
#include <map>
#include <vector>

#include "platform/text_window.h"

namespace hestara::fakes {

class FakeTextWindows final : public platform::ITextWindows {
 public:
  platform::TextWindowSize Measure(platform::WindowHandle) override { return size; }
  void Repaint(platform::WindowHandle window, const std::function<void(platform::ITextCanvas&)>& paint) override {
    Canvas canvas(size.lineHeight);
    // An empty callback still counts as a paint: the window's lines become empty and an unset
    // background is recorded.
    if (paint) paint(canvas);
    painted_[window] = canvas.lines;
    backgrounds.push_back(canvas.background);
    ++repaints;
  }
  std::vector<platform::PaintedLine> LastPaint(platform::WindowHandle window) override {
    const auto it = painted_.find(window);
    return it == painted_.end() ? std::vector<platform::PaintedLine>{} : it->second;
  }

  platform::TextWindowSize size{400, 16};
  int repaints = 0;
  struct Rgb {
    // -1 lies outside the 0 to 255 a canvas can be given, so an unset background differs from
    // black.
    int r = -1, g = -1, b = -1;
    bool operator==(const Rgb&) const = default;
  };
  std::vector<Rgb> backgrounds;  // of each paint

 private:
  class Canvas final : public platform::ITextCanvas {
   public:
    explicit Canvas(int lineHeight) : lineHeight_(lineHeight) {}
    int LineHeight() override { return lineHeight_; }
    void SetTextBackground(std::uint8_t r, std::uint8_t g, std::uint8_t b) override { background = {r, g, b}; }
    void PaintText(int x, int y, std::string_view text) override {
      // Copied into a string, as the view need not outlive the call.
      lines.push_back(platform::PaintedLine{x, y, std::string(text)});
    }
    std::vector<platform::PaintedLine> lines;
    Rgb background;

   private:
    int lineHeight_;
  };
  std::map<platform::WindowHandle, std::vector<platform::PaintedLine>> painted_;
};

}  // namespace hestara::fakes
