#pragma once
// Notices shown by the calling code itself (the older bridge's): a
// task-modal message box with an OK button and an icon, owned by the window
// that has the foreground, on the calling thread. Main thread only.
//   ShowModalNotice returns when the user dismisses the box or
//   CloseModalNotice closes it, and the thread's messages are served
//   meanwhile, so a newer notice may come (and close this one) before it
//   returns. Where nothing is modal (no screen: the notice is kept for
//   whatever draws it), it returns at once.
// Every notice is also written as one line "notice: <caption>: <text>" to
// the error stream, as on every platform.
#include <string_view>

namespace hestara::platform {

class IModalNotices {
 public:
  virtual ~IModalNotices() = default;
  // iconStyle: the message-box icon (16 stop, 64 information).
  virtual void ShowModalNotice(std::string_view caption, std::string_view text, int iconStyle) = 0;
  // Closes this process's open notice of that caption (the box's Cancel
  // command); nothing when none is open. Returns at once.
  virtual void CloseModalNotice(std::string_view caption) = 0;
};

}  // namespace hestara::platform
