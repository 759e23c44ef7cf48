#include "platform/win32/dialogs.h"

#include <iostream>
#include <string>

#include "platform/win32/user_interface.h"

namespace hestara::platform::win32 {
DialogAnswer Win32Dialogs::ShowDialog(const DialogRequest& request) {
  std::ostream& out = errors_ != nullptr ? *errors_ : std::cerr;
  const bool banner = request.title.empty();
  out << "dialog: " << OneLine(banner ? "banner" : request.title) << ": "
      << OneLine(banner ? request.text : "cancelled (no screen)") << "\n"
      << std::flush;
  DialogAnswer answer;
  // A banner has nothing to answer: it counts as shown and closed.
  answer.accepted = banner;
  return answer;
}

}  // namespace hestara::platform::win32
