#pragma once
// The older bridge's dialogs on Windows: each is a modal dialog built at run
// time from its DialogRequest (a dialog template in memory, shown with
// DialogBoxIndirectParamA over the owner window), so the page and Windows
// show the same texts from the one description:
// - the request's static text, each field as a label with its edit (the
//   request's control ids), the check box, and OK / Cancel per okLabel and
//   cancelLabel; Escape cancels whether or not there is a Cancel button;
// - okMovesFocus: OK while the focus is on a field that is not the last moves
//   the focus to the next field and keeps the dialog open;
// - a banner (no title): the icon and the text on a captionless box centred
//   on the screen, closed by its own timer (id 9) after closeAfterMs.
// The dialog's own loop keeps dispatching the thread's messages, so client
// requests (WM_COPYDATA) and timers are served while it is open. The answer
// reaches the handler on the calling (main) thread before OpenDialog
// returns. A dialog opened while another is open replaces it: the older one
// answers as cancelled first and closes once the newer one has.
// Every dialog is also a line on the error stream: a banner
// "dialog: banner: <text>" when it opens; a form "dialog: <title>: OK" or
// "dialog: <title>: cancelled" when it is answered, "dialog: <title>:
// cancelled (not shown: <reason>)" when it could not be shown.
// The dialogs are windows of the class "HestaraDialog" (the dialog manager's
// procedure), so a watch over message boxes (class "#32770") tells them apart.
#include <iosfwd>
#include <vector>

#include "platform/dialogs.h"

namespace hestara::platform::win32 {

inline constexpr char kDialogClass[] = "HestaraDialog";
inline constexpr unsigned kBannerTimer = 9;

class Win32Dialogs final : public IDialogs {
 public:
  // errors: where the lines go (standard error when null).
  explicit Win32Dialogs(std::ostream* errors = nullptr) : errors_(errors) {}
  void OpenDialog(std::uint32_t owner, const DialogRequest& request, DialogAnswerHandler onAnswer) override;

  struct Session;

 private:
  void Answer(Session& session);

  std::ostream* errors_;
  std::vector<Session*> open_;  // the dialogs open now, the newest last
};

// The dialog template of a request, as DialogBoxIndirectParamA takes it
// (WORD-aligned words; kept apart so it can be checked on its own).
std::vector<unsigned short> BuildDialogTemplate(const DialogRequest& request);

}  // namespace hestara::platform::win32
