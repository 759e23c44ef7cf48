/*
 * Builds time-stamped notices and shows them one at a time. SystemMessage takes its text from the
 * string table through BuildNotice, while SystemText takes it from the caller. Both format before
 * posting, so the caption carries the time of the call and not of the display. Show, run later
 * from the posted closure, closes the previous notice before opening the next, using the id kept
 * in the shared state.
 */
#include "gantrel/logs/system_message.h"
#include "gantrel/string_ids.h"

#include <cstdio>

namespace gantrel {

NoticeText BuildNotice(const hestara::GantrelStringTable& strings, int hour, int minute, int second,
                       hestara::CommonStringId iTitle, hestara::CommonStringId iMessage, const char* pszData) {
  NoticeText notice;
  const std::string product(strings.Get(ids::kProduct).substr(0, 149));
  const std::string title(strings.Get(iTitle).substr(0, 99));
  char caption[320];
  std::snprintf(caption, sizeof caption, "%d:%02d:%02d %s: %s (%d)", hour, minute, second, product.c_str(),
                title.c_str(), iMessage.number());
  notice.caption = caption;

  notice.text = std::string(strings.Get(iMessage).substr(0, 149));
  if (pszData != nullptr) {
    // The data goes in place of the first "%s" as it is; the text is never
    // used as a format.
    const std::string data(pszData);
    // The sum counts the "%s" itself. With a 20-character text, 130 characters of data fit and
    // give 148, while 131 are replaced by a single space rather than cut.
    const std::string fill = notice.text.size() + data.size() > 150 ? std::string(" ") : data;
    const auto at = notice.text.find("%s");
    if (at != std::string::npos) notice.text.replace(at, 2, fill);
  }
  return notice;
}

SystemNotices::SystemNotices(hestara::platform::IWindowSystem& windows, hestara::platform::IUserInterface& ui,
                             hestara::platform::IClock& clock, const hestara::GantrelStringTable& strings)
    : windows_(windows), clock_(clock), strings_(strings), shown_(std::make_shared<Shown>(Shown{ui})) {}

void SystemNotices::SystemMessage(hestara::CommonStringId iTitle, hestara::CommonStringId iMessage, const char* pszData, int iStyle) {
  const std::tm now = clock_.LocalTime(clock_.Now());
  NoticeText notice = BuildNotice(strings_, now.tm_hour, now.tm_min, now.tm_sec, iTitle, iMessage, pszData);
  // The closure shares ownership of the shown state, so that state survives this object; the user
  // interface is only referenced and must outlive the posted call.
  windows_.Post([shown = shown_, notice = std::move(notice), iStyle] { Show(*shown, notice, iStyle); });
}

void SystemNotices::SystemText(hestara::CommonStringId iTitle, std::string_view text, int iStyle) {
  const std::tm now = clock_.LocalTime(clock_.Now());
  const std::string product(strings_.Get(ids::kProduct).substr(0, 149));
  const std::string title(strings_.Get(iTitle).substr(0, 99));
  char caption[320];
  std::snprintf(caption, sizeof caption, "%d:%02d:%02d %s: %s", now.tm_hour, now.tm_min, now.tm_sec,
                product.c_str(), title.c_str());
  NoticeText notice{caption, std::string(text)};
  windows_.Post([shown = shown_, notice = std::move(notice), iStyle] { Show(*shown, notice, iStyle); });
}

void SystemNotices::Show(Shown& shown, const NoticeText& notice, int iStyle) {
  // An empty caption means that nothing has been shown yet.
  if (!shown.caption.empty()) shown.ui.CloseNotice(shown.id);
  shown.id = shown.ui.ShowStyledNotice(notice.caption, notice.text, iStyle);
  shown.caption = notice.caption;
}

}  // namespace gantrel
