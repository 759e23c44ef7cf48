#pragma once
// Dialogs without a screen: each is closed at once, a form as cancelled, a
// banner as shown, with one line "dialog: <title>: cancelled (no screen)"
// (a banner: "dialog: banner: <text>") on the error stream.
#include <iosfwd>

#include "platform/dialogs.h"

namespace hestara::platform::posix {

class HeadlessDialogs final : public IDialogs {
 public:
  // errors: where the lines go (standard error when null).
  explicit HeadlessDialogs(std::ostream* errors = nullptr) : errors_(errors) {}
  DialogAnswer ShowDialog(const DialogRequest& request) override;

 private:
  std::ostream* errors_;
};

}  // namespace hestara::platform::posix
