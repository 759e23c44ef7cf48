#pragma once
// The older bridge's dialogs on Windows, for now as on a platform without a
// screen: each is closed at once, a form as cancelled, a banner as shown,
// with one line "dialog: <title>: cancelled (no screen)" (a banner:
// "dialog: banner: <text>") on the error stream. The drawn dialogs (dialog
// resources, DialogBoxParamA) are to come; docs/windows.md says so.
#include <iosfwd>

#include "platform/dialogs.h"

namespace hestara::platform::win32 {

class Win32Dialogs final : public IDialogs {
 public:
  // errors: where the lines go (standard error when null).
  explicit Win32Dialogs(std::ostream* errors = nullptr) : errors_(errors) {}
  void OpenDialog(std::uint32_t owner, const DialogRequest& request, DialogAnswerHandler onAnswer) override;

 private:
  std::ostream* errors_;
};

}  // namespace hestara::platform::win32
