#pragma once
// The stand-ins of the tests of the logs, the status store and the decoder:
// the shared in-memory ones (tests/fakes/memory_fakes.h) under their local
// names, and the recorders only these tests read.
#include <gmock/gmock.h>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "gantrel/logs/comms_log.h"
#include "tests/fakes/fake_comms_log.h"
#include "tests/fakes/fake_ui.h"
#include "tests/fakes/fake_windows.h"
#include "tests/fakes/memory_fakes.h"
#include "bridge_common/settings_reader.h"
#include "bridge_common/notices.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/user_interface.h"
#include "platform/window_system.h"

namespace gantrel::localfakes {

using hestara::platform::FileMode;
using hestara::platform::WindowHandle;

using hestara::fakes::FixedClock;
using hestara::fakes::MapSettings;
using hestara::fakes::FakeFiles;
using hestara::fakes::RecordingWindows;

using RecordingUi = hestara::fakes::FakeUi;  // tests/fakes

using hestara::fakes::RecordingLog;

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

}  // namespace gantrel::localfakes
