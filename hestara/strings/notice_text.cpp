#include "hestara/strings/notice_text.h"

#include <cstdio>

namespace hestara {

namespace {
// The caption's parts are cut to these lengths.
constexpr std::size_t kMaxProduct = 149;
constexpr std::size_t kMaxTitle = 99;
constexpr std::size_t kMaxText = 149;
constexpr std::size_t kMaxTextWithData = 150;
}  // namespace

NoticeText BuildNotice(const StringTable& strings, int hour, int minute, int second, CommonStringId iTitle,
                       CommonStringId iMessage, const char* pszData) {
  return BuildNotice(strings, hour, minute, second, iTitle, iMessage.number(), strings.Get(iMessage), pszData);
}

NoticeText BuildNotice(const StringTable& strings, int hour, int minute, int second, CommonStringId iTitle,
                       int iMessage, std::string_view message, const char* pszData) {
  NoticeText notice;
  const std::string product(strings.Get(string_ids::kProduct).substr(0, kMaxProduct));
  const std::string title(strings.Get(iTitle).substr(0, kMaxTitle));
  char caption[320];
  std::snprintf(caption, sizeof caption, "%d:%02d:%02d %s: %s (%d)", hour, minute, second, product.c_str(),
                title.c_str(), iMessage);
  notice.caption = caption;

  notice.text = std::string(message.substr(0, kMaxText));
  if (pszData != nullptr) {
    // The data goes in place of the first "%s" as it is; the text is never
    // used as a format.
    const std::string data(pszData);
    const std::string fill = notice.text.size() + data.size() > kMaxTextWithData ? std::string(" ") : data;
    const auto at = notice.text.find("%s");
    if (at != std::string::npos) notice.text.replace(at, 2, fill);
  }
  return notice;
}

std::string NoticeCaption(const StringTable& strings, int hour, int minute, int second, CommonStringId iTitle) {
  const std::string product(strings.Get(string_ids::kProduct).substr(0, kMaxProduct));
  const std::string title(strings.Get(iTitle).substr(0, kMaxTitle));
  char caption[320];
  std::snprintf(caption, sizeof caption, "%d:%02d:%02d %s: %s", hour, minute, second, product.c_str(),
                title.c_str());
  return caption;
}

}  // namespace hestara
