#include "platform/win32/dialogs.h"

#include <iostream>
#include <string>

#include "platform/win32/user_interface.h"

namespace hestara::platform::win32 {
void Win32Dialogs::OpenDialog(std::uint32_t, const DialogRequest& request, DialogAnswerHandler onAnswer) {
  std::ostream& out = errors_ != nullptr ? *errors_ : std::cerr;
  const bool banner = request.title.empty();
  out << "dialog: " << OneLine(banner ? "banner" : request.title) << ": "
      << OneLine(banner ? request.text : "cancelled (no screen)") << "\n"
      << std::flush;
  DialogAnswer answer;
  // A banner has nothing to answer: it counts as shown and closed.
  answer.accepted = banner;
  if (onAnswer) onAnswer(answer);
}

}  // namespace hestara::platform::win32
