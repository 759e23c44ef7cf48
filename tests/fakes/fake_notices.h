#pragma once
// The notices (bridge_common::INotices) as the tests read them: every call
// kept in order by its string numbers, the texts apart. Thread-safe: the
// code under test may show a notice from the link's threads.
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "bridge_common/notices.h"

namespace hestara::fakes {

struct NoticeCall {
  int title;
  int message;
  std::string data;
  int style;
  bool operator==(const NoticeCall&) const = default;
};

class RecordingNotices : public bridge_common::INotices {
 public:
  // Kept by number: the tests check the numbers the notices show.
  void SystemMessage(hestara::CommonStringId iTitle, hestara::CommonStringId iMessage, const char* pszData,
                     int iStyle) override {
    std::lock_guard lock(mutex_);
    calls.push_back({iTitle.number(), iMessage.number(), pszData ? pszData : "<none>", iStyle});
  }
  void SystemMessage(hestara::CommonStringId iTitle, int iMessage, std::string_view message, int iStyle) override {
    std::lock_guard lock(mutex_);
    calls.push_back({iTitle.number(), iMessage, std::string(message), iStyle});
  }
  void SystemText(hestara::CommonStringId iTitle, std::string_view text, int iStyle) override {
    std::lock_guard lock(mutex_);
    texts.push_back({iTitle.number(), 0, std::string(text), iStyle});
  }
  std::vector<NoticeCall> calls;
  std::vector<NoticeCall> texts;

 private:
  std::mutex mutex_;
};

}  // namespace hestara::fakes
