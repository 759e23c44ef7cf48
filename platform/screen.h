#pragma once
// The screen as a program's window sees it. Any thread.
namespace hestara::platform {

// The width and height a window may take at most (the whole screen less the
// task bar), and the height of a window's caption.
struct ScreenMetrics {
  int fullScreenWidth = 1024;
  int fullScreenHeight = 748;
  int captionHeight = 20;
};

class IScreen {
 public:
  virtual ~IScreen() = default;
  // The screen's size (a platform without a screen reports ScreenMetrics{}).
  virtual ScreenMetrics Screen() const = 0;
};

}  // namespace hestara::platform
