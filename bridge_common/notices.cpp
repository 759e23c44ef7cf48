/*
 * Builds a notice's caption and text from string ids or ready text and puts it on the screen in
 * place of the one before. Three helpers read the clock and make the notice on the caller's
 * thread, so it carries the time of the call even when it is shown later. SystemNotices posts the
 * finished notice as a job and keeps what is on the screen in a state shared with those jobs.
 * ModalSystemNotices shows it directly on the calling thread and remembers just its caption.
 */
#include "bridge_common/notices.h"

#include <ctime>
#include <utility>

namespace bridge_common {

namespace {

hestara::NoticeText MessageNotice(hestara::platform::IClock& clock, const hestara::StringTable& strings,
                                  hestara::CommonStringId iTitle, hestara::CommonStringId iMessage,
                                  const char* pszData) {
  const std::tm now = clock.LocalTime(clock.Now());
  return hestara::BuildNotice(strings, now.tm_hour, now.tm_min, now.tm_sec, iTitle, iMessage, pszData);
}

hestara::NoticeText OwnMessageNotice(hestara::platform::IClock& clock, const hestara::StringTable& strings,
                                     hestara::CommonStringId iTitle, int iMessage, std::string_view message) {
  const std::tm now = clock.LocalTime(clock.Now());
  // The message comes as finished text, so the data argument is null.
  return hestara::BuildNotice(strings, now.tm_hour, now.tm_min, now.tm_sec, iTitle, iMessage, message, nullptr);
}

hestara::NoticeText TextNotice(hestara::platform::IClock& clock, const hestara::StringTable& strings,
                               hestara::CommonStringId iTitle, std::string_view text) {
  const std::tm now = clock.LocalTime(clock.Now());
  // Only the caption is built from the table; the text is copied as it is, so a "%s" within a file
  // name is not filled in.
  return {hestara::NoticeCaption(strings, now.tm_hour, now.tm_min, now.tm_sec, iTitle), std::string(text)};
}

}  // namespace

// Shown holds ui by reference, so the message boxes must outlive every posted job, including one
// that runs after this object is gone.
SystemNotices::SystemNotices(hestara::platform::IWindowSystem& windows, hestara::platform::IMessageBoxes& ui,
                             hestara::platform::IClock& clock, const hestara::StringTable& strings)
    : windows_(windows), clock_(clock), strings_(strings), shown_(std::make_shared<Shown>(Shown{ui})) {}

void SystemNotices::SystemMessage(hestara::CommonStringId iTitle, hestara::CommonStringId iMessage,
                                  const char* pszData, int iStyle) {
  Hand(MessageNotice(clock_, strings_, iTitle, iMessage, pszData), iStyle);
}

void SystemNotices::SystemMessage(hestara::CommonStringId iTitle, int iMessage, std::string_view message,
                                  int iStyle) {
  Hand(OwnMessageNotice(clock_, strings_, iTitle, iMessage, message), iStyle);
}

void SystemNotices::SystemText(hestara::CommonStringId iTitle, std::string_view text, int iStyle) {
  Hand(TextNotice(clock_, strings_, iTitle, text), iStyle);
}

void SystemNotices::Hand(hestara::NoticeText notice, int iStyle) {
  // The job owns its notice and a share of the state and does not capture this, so it needs
  // nothing from the object that posted it.
  windows_.Post([shown = shown_, notice = std::move(notice), iStyle] { Show(*shown, notice, iStyle); });
}

void SystemNotices::Show(Shown& shown, const hestara::NoticeText& notice, int iStyle) {
  // The empty caption marks that nothing was shown yet. It is not cleared when the user dismisses
  // a notice, so the id passed here may belong to one already gone.
  if (!shown.caption.empty()) shown.ui.CloseNotice(shown.id);
  shown.id = shown.ui.ShowStyledNotice(notice.caption, notice.text, iStyle);
  shown.caption = notice.caption;
}

ModalSystemNotices::ModalSystemNotices(hestara::platform::IModalNotices& boxes, hestara::platform::IClock& clock,
                                       const hestara::StringTable& strings)
    : boxes_(boxes), clock_(clock), strings_(strings) {}

void ModalSystemNotices::SystemMessage(hestara::CommonStringId iTitle, hestara::CommonStringId iMessage,
                                       const char* pszData, int iStyle) {
  Show(MessageNotice(clock_, strings_, iTitle, iMessage, pszData), iStyle);
}

void ModalSystemNotices::SystemMessage(hestara::CommonStringId iTitle, int iMessage, std::string_view message,
                                       int iStyle) {
  Show(OwnMessageNotice(clock_, strings_, iTitle, iMessage, message), iStyle);
}

void ModalSystemNotices::SystemText(hestara::CommonStringId iTitle, std::string_view text, int iStyle) {
  Show(TextNotice(clock_, strings_, iTitle, text), iStyle);
}

void ModalSystemNotices::Show(const hestara::NoticeText& notice, int iStyle) {
  // If notice A is still open when B arrives, this nested call finds A's caption and closes A
  // before B comes up. Nothing is stored after ShowModalNotice, so A's late return cannot
  // overwrite B's caption.
  if (!caption_.empty()) boxes_.CloseModalNotice(caption_);
  caption_ = notice.caption;
  boxes_.ShowModalNotice(notice.caption, notice.text, iStyle);
}

}  // namespace bridge_common
