#pragma once
// Modal dialogs of a program's own window: a banner that closes itself, and
// small forms with edit fields, a check box and OK/Cancel. The program reads
// the fields' texts and decides what they mean; the platform only shows the
// form and returns what the user left in it. On a platform without a screen
// each dialog is cancelled at once (the headless one says so on standard
// error); a later user interface draws them.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace hestara::platform {

struct DialogField {
  int controlId = 0;     // the edit control's id
  std::string label;     // its caption ("&Command")
};

struct DialogRequest {
  std::string resource;            // the dialog's resource name ("BRIGHTNESS", "1", ...)
  std::string title;               // empty for a banner
  std::string text;                // the static text (the banner's line, a warning)
  std::vector<DialogField> fields;  // the edit fields, in tab order
  int checkBoxId = 0;              // 0: none
  std::string checkBoxLabel;
  bool checked = false;            // the check box's state when the dialog opens
  std::uint32_t closeAfterMs = 0;  // a banner: closes itself after this long (0: waits for the user)
};

struct DialogAnswer {
  bool accepted = false;            // OK; false for Cancel, Escape, a dialog that could not be shown
  std::vector<std::string> fields;  // the edit texts, in the request's order (empty when cancelled)
  bool checked = false;             // the check box's state at OK
};

class IDialogs {
 public:
  virtual ~IDialogs() = default;
  // Shows the dialog modally and returns when it is closed. The program's
  // loop keeps serving its windows meanwhile where the platform can.
  virtual DialogAnswer ShowDialog(const DialogRequest& request) = 0;
};

}  // namespace hestara::platform
