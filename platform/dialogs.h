#pragma once
// Dialogs of a program's own window: a banner that closes itself, and small
// forms with edit fields, a check box and OK/Cancel. The program describes
// each dialog once (a DialogRequest: what Windows builds its dialog from and
// what a page draws) and reads the fields' texts when the answer comes; the
// platform only shows the form and hands back what the user left in it.
// Opening is asynchronous: the answer arrives later on the program's main
// loop. A platform with modal windows may run the dialog inside OpenDialog
// and answer before it returns; a page answers when the user does; on a
// platform without a screen each dialog is cancelled at once (the headless
// one says so on standard error).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace hestara::platform {

struct DialogField {
  int controlId = 0;     // the edit control's id
  std::string label;     // its caption ("&Command")
  std::size_t maxChars = 0;  // how many characters the program reads of it (0: any); a page offers no more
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
  int iconId = 0;                  // an icon resource shown beside the text (0: none)
  std::string okLabel = "&OK";     // the default button (empty: none, as on a banner)
  std::string cancelLabel;         // empty: no Cancel button (Escape still cancels)
  // OK while the focus is on a field that is not the last moves the focus to
  // the next field and keeps the dialog open; OK on the last one answers.
  bool okMovesFocus = false;
};

struct DialogAnswer {
  bool accepted = false;            // OK; false for Cancel, Escape, a dialog that could not be shown
  std::vector<std::string> fields;  // the edit texts, in the request's order (empty when cancelled)
  bool checked = false;             // the check box's state at OK
};

// Called once per opened dialog, on the program's main loop.
using DialogAnswerHandler = std::function<void(const DialogAnswer&)>;

class IDialogs {
 public:
  virtual ~IDialogs() = default;
  // Opens the dialog over the owner window (0: none). onAnswer (may be
  // empty, as for a banner) gets the answer exactly once, on the main loop:
  // a dialog that cannot be shown answers as cancelled (a banner as
  // accepted); when a newer dialog replaces an open one, the older one
  // answers as cancelled first; an answer due after the program's loop has
  // ended is dropped. The program's loop keeps serving its windows while a
  // dialog is open, where the platform can.
  virtual void OpenDialog(std::uint32_t owner, const DialogRequest& request, DialogAnswerHandler onAnswer) = 0;
};

}  // namespace hestara::platform
