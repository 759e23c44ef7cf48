#include "platform/posix/headless_dialogs.h"

#include <iostream>

#include "platform/posix/headless_ui.h"

namespace hestara::platform::posix {

void HeadlessDialogs::OpenDialog(std::uint32_t, const DialogRequest& request, DialogAnswerHandler onAnswer) {
  std::ostream& out = errors_ != nullptr ? *errors_ : std::cerr;
  // The notice line's escaping keeps each dialog on one line.
  std::string line = HeadlessUserInterface::NoticeLine(request.title.empty() ? "banner" : request.title,
                                                       request.title.empty() ? request.text : "cancelled (no screen)");
  line.replace(0, std::string_view("notice: ").size(), "dialog: ");
  out << line << std::flush;
  DialogAnswer answer;
  // A banner has nothing to answer: it counts as shown and closed.
  answer.accepted = request.title.empty();
  if (onAnswer) onAnswer(answer);
}

}  // namespace hestara::platform::posix
