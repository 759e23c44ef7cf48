/*
 * Puts notices for the user on the screen from whichever thread raises them. The calling thread
 * reads the clock and builds the caption and text, so the time used is that of the call; a job
 * posted to the window system then swaps the notice. Only these jobs use the Shown record, which
 * therefore needs no lock.
 */
#include "bridge_common/notices.h"

#include <ctime>
#include <utility>

namespace bridge_common {

SystemNotices::SystemNotices(hestara::platform::IWindowSystem& windows, hestara::platform::IUserInterface& ui,
                             hestara::platform::IClock& clock, const hestara::StringTable& strings)
    : windows_(windows), clock_(clock), strings_(strings), shown_(std::make_shared<Shown>(Shown{ui})) {}

void SystemNotices::SystemMessage(hestara::CommonStringId iTitle, hestara::CommonStringId iMessage,
                                  const char* pszData, int iStyle) {
  const std::tm now = clock_.LocalTime(clock_.Now());
  Hand(hestara::BuildNotice(strings_, now.tm_hour, now.tm_min, now.tm_sec, iTitle, iMessage, pszData), iStyle);
}

void SystemNotices::SystemText(hestara::CommonStringId iTitle, std::string_view text, int iStyle) {
  const std::tm now = clock_.LocalTime(clock_.Now());
  Hand({hestara::NoticeCaption(strings_, now.tm_hour, now.tm_min, now.tm_sec, iTitle), std::string(text)}, iStyle);
}

void SystemNotices::Hand(hestara::NoticeText notice, int iStyle) {
  windows_.Post([shown = shown_, notice = std::move(notice), iStyle] { Show(*shown, notice, iStyle); });
}

void SystemNotices::Show(Shown& shown, const hestara::NoticeText& notice, int iStyle) {
  // The caption, not the id, tells whether a notice came before: the first job finds it empty and
  // closes nothing.
  if (!shown.caption.empty()) shown.ui.CloseNotice(shown.id);
  shown.id = shown.ui.ShowStyledNotice(notice.caption, notice.text, iStyle);
  shown.caption = notice.caption;
}

}  // namespace bridge_common
