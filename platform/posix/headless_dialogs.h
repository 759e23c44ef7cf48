#pragma once
// Dialogs without a screen: each is closed at once, a form as cancelled, a
// banner as shown, with one line "dialog: <title>: cancelled (no screen)"
// (a banner: "dialog: banner: <text>") on the error stream; the answer
// is given before OpenDialog returns.
#include <iosfwd>

#include "platform/dialogs.h"

namespace hestara::platform::posix {

class HeadlessDialogs final : public IDialogs {
 public:
  // errors: where the lines go (standard error when null).
  explicit HeadlessDialogs(std::ostream* errors = nullptr) : errors_(errors) {}
  void OpenDialog(std::uint32_t owner, const DialogRequest& request, DialogAnswerHandler onAnswer) override;

 private:
  std::ostream* errors_;
};

}  // namespace hestara::platform::posix
