#include "platform/win32/win32_text_window.h"

#include <memory>
#include <string>

#include "platform/platform_factory.h"
#include "platform/win32/win32_api.h"

namespace hestara::platform::win32 {
namespace {

// A line height for a context without a font to measure (never zero: the
// program divides by it).
constexpr int kFallbackLineHeight = 16;

int LineHeightOf(HDC dc) {
  TEXTMETRICA metrics{};
  if (!dc || !GetTextMetricsA(dc, &metrics)) return kFallbackLineHeight;
  const int height = metrics.tmHeight + metrics.tmExternalLeading;
  return height > 0 ? height : kFallbackLineHeight;
}

class GdiCanvas final : public ITextCanvas {
 public:
  GdiCanvas(HDC dc, std::vector<PaintedLine>& lines) : dc_(dc), lines_(lines) {}
  int LineHeight() override { return LineHeightOf(dc_); }
  void SetTextBackground(std::uint8_t red, std::uint8_t green, std::uint8_t blue) override {
    SetBkColor(dc_, RGB(red, green, blue));
  }
  void PaintText(int x, int y, std::string_view text) override {
    const std::string line(text);
    TextOutA(dc_, x, y, line.c_str(), static_cast<int>(line.size()));
    lines_.push_back(PaintedLine{x, y, line});
  }

 private:
  HDC dc_;
  std::vector<PaintedLine>& lines_;
};

}  // namespace

TextWindowSize Win32TextWindows::Measure(WindowHandle window) {
  const HWND target = ToHwnd(window);
  TextWindowSize size;
  if (!target || !IsWindow(target)) {
    size.lineHeight = kFallbackLineHeight;
    return size;
  }
  RECT client{};
  if (GetClientRect(target, &client)) size.clientHeight = client.bottom - client.top;
  HDC dc = GetDC(target);
  size.lineHeight = LineHeightOf(dc);
  if (dc) ReleaseDC(target, dc);
  return size;
}

void Win32TextWindows::Repaint(WindowHandle window, const std::function<void(ITextCanvas&)>& paint) {
  const HWND target = ToHwnd(window);
  const bool drawable = target && IsWindow(target) && IsWindowVisible(target);
  std::vector<PaintedLine> lines;
  HDC dc = drawable ? GetDC(target) : CreateCompatibleDC(nullptr);
  if (dc) {
    if (drawable) {
      RECT client{};
      GetClientRect(target, &client);
      auto brush = reinterpret_cast<HBRUSH>(GetClassLongPtrA(target, GCLP_HBRBACKGROUND));
      FillRect(dc, &client, brush ? brush : static_cast<HBRUSH>(GetStockObject(LTGRAY_BRUSH)));
    }
    GdiCanvas canvas(dc, lines);
    if (paint) paint(canvas);
    if (drawable) {
      ReleaseDC(target, dc);
      ValidateRect(target, nullptr);
    } else {
      DeleteDC(dc);
    }
  }
  std::lock_guard<std::mutex> lock(mutex_);
  lastPaint_[window] = std::move(lines);
}

std::vector<PaintedLine> Win32TextWindows::LastPaint(WindowHandle window) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = lastPaint_.find(window);
  return it == lastPaint_.end() ? std::vector<PaintedLine>{} : it->second;
}

}  // namespace hestara::platform::win32

