#pragma once
// The event log "zorv.log": TimeStamp writes one entry of the ring (see
// hestara/formats/event_log_file.h) and tells the suite's windows that the log
// has grown. Called on the main thread (command builders) and on the input
// thread (decoding).
#include <atomic>
#include <cstdint>
#include <mutex>

#include "bridge_common/settings_reader.h"
#include "hestara/protocol/event_sink.h"
#include "hestara/strings/string_table.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/windows.h"

namespace bridge_common {

inline constexpr std::uint32_t kNoticeLogGrown = 205;  // WM_COMMAND wParam

class EventLog : public hestara::IEventSink {
 public:
  // bMonitor: the main window's monitor flag; while it is set the
  // "Communications Gateway" window is told as well.
  EventLog(hestara::platform::IFileSystem& files, hestara::platform::IWindowSystem& windows,
           hestara::platform::IClock& clock, ISettingReader& settings, const hestara::StringTable& strings,
           const std::atomic<std::int32_t>& bMonitor);

  // 1 when the entry was written, 0 when the file could neither be opened
  // nor created.
  int TimeStamp(std::uint8_t bFunction, const std::uint8_t* lpbMessage, std::uint8_t bNumBytes) override;

 private:
  hestara::platform::IFileSystem& files_;
  hestara::platform::IWindowSystem& windows_;
  hestara::platform::IClock& clock_;
  ISettingReader& settings_;
  const hestara::StringTable& strings_;
  const std::atomic<std::int32_t>& bMonitor_;
  std::mutex mutex_;  // whole calls: the offset's read-modify-write is never interleaved
};

}  // namespace bridge_common
