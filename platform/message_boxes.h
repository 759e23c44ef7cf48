#pragma once
// Message boxes and notices the program shows: a box waits for its OK where
// boxes are modal; a notice never makes its caller wait. Every box and notice
// is also written as one line "notice: <caption>: <text>" to the error
// stream, on every platform. Any thread; a platform without a screen keeps
// them for whatever draws it.
#include <cstdint>
#include <string_view>

namespace hestara::platform {

class IMessageBoxes {
 public:
  virtual ~IMessageBoxes() = default;
  // A message box with an OK button, owned by the foreground window.
  virtual void ShowMessageBox(std::string_view caption, std::string_view text) = 0;
  // A notice that does not block its caller; a new one may close the
  // previous. Returns an id for CloseNotice.
  virtual std::uint32_t ShowNotice(std::string_view caption, std::string_view text) = 0;
  // The same with a message-box icon style (16 stop, 64 information); a
  // platform without icons shows the plain notice.
  virtual std::uint32_t ShowStyledNotice(std::string_view caption, std::string_view text, int iconStyle) = 0;
  // Closes the notice of that id; nothing when it is closed already.
  virtual void CloseNotice(std::uint32_t id) = 0;
};

}  // namespace hestara::platform
