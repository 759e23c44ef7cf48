#pragma once
// The event log "zorv.log": TimeStamp writes one entry of the ring (see
// hestara/formats/event_log_file.h) and tells the suite's windows that the log
// has grown. Called on the main thread (command builders) and on the input
// thread (decoding).
//
// Other programs of the suite lock the same file. Its lock is taken with a
// bounded wait (kEventLogLockWaitMs), so a program that holds it never stops
// the link or the main loop: an entry that cannot be written yet waits, with
// its own time stamp, in a queue of at most kEventLogBacklog entries, and the
// queue is written in order at the next entry or from the retry timer
// (kEventLogRetryTimerId on the main window). While entries wait, a new entry
// only tries the lock without waiting. When the queue is full the oldest
// waiting entry is given up; the communications log says when entries start
// to wait, and how many were given up once the file takes entries again.
//
// Lock contract: mutex_ is a leaf lock (nothing else is taken while it is
// held); the communications log and the posted jobs are used after it is
// released.
#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include "bridge_common/settings_reader.h"
#include "bridge_common/comms_log.h"
#include "hestara/formats/event_log_file.h"
#include "hestara/protocol/event_sink.h"
#include "hestara/strings/string_table.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/window_system.h"

namespace bridge_common {

inline constexpr std::uint32_t kNoticeLogGrown = 205;  // WM_COMMAND wParam
inline constexpr std::uint32_t kEventLogLockWaitMs = 50;
inline constexpr std::size_t kEventLogBacklog = 2000;  // one whole ring
inline constexpr std::uint32_t kEventLogRetryTimerId = 13;
inline constexpr std::uint32_t kEventLogRetryMs = 1000;

class EventLog : public hestara::IEventSink {
 public:
  // bMonitor: the main window's monitor flag; while it is set the
  // "Communications Gateway" window is told as well. comms: where waiting,
  // given-up entries and a file that cannot be opened are reported (none:
  // not reported). retryWindow: the window whose loop runs the retry timer
  // (0: no timer; entries then wait for the next entry).
  EventLog(hestara::platform::IFileSystem& files, hestara::platform::IWindowSystem& windows,
           hestara::platform::IClock& clock, ISettingReader& settings, const hestara::StringTable& strings,
           const std::atomic<std::int32_t>& bMonitor, ICommsText* comms = nullptr,
           hestara::platform::WindowHandle retryWindow = 0);
  // A last bounded try to write what still waits; what cannot be written is
  // reported as given up.
  ~EventLog() override;
  EventLog(const EventLog&) = delete;
  EventLog& operator=(const EventLog&) = delete;

  // 1 when the entry (and every entry waiting before it) was written; 0 when
  // it waits for the lock or the file could neither be opened nor created.
  int TimeStamp(std::uint8_t bFunction, const std::uint8_t* lpbMessage, std::uint8_t bNumBytes) override;

  // The retry timer's tick (main thread): writes the waiting entries when
  // the lock can be had within the bound; stops the timer once none wait.
  void RetryWaiting();

  std::size_t Waiting();

 private:
  // What one attempt did, reported after mutex_ is released.
  struct Outcome {
    int written = 0;
    bool startedWaiting = false;   // the first entry of a run of waiting ones
    bool firstGivenUp = false;     // the first entry of that run given up
    bool endedWaiting = false;     // the waiting entries went out
    std::size_t givenUp = 0;       // given up in the run that ended
    std::string openFailure;       // path and reason, first failure of a run of them
  };
  // Called with mutex_ held.
  Outcome WriteWaiting(std::uint32_t waitMs);
  void Report(const Outcome& outcome);

  hestara::platform::IFileSystem& files_;
  hestara::platform::IWindowSystem& windows_;
  hestara::platform::IClock& clock_;
  ISettingReader& settings_;
  const hestara::StringTable& strings_;
  const std::atomic<std::int32_t>& bMonitor_;
  ICommsText* comms_;
  const hestara::platform::WindowHandle retryWindow_;

  std::mutex mutex_;  // whole calls: the offset's read-modify-write is never interleaved
  std::deque<hestara::EventEntry> waiting_;  // oldest first, at most kEventLogBacklog
  bool inWaitingRun_ = false;                // entries wait for the lock
  std::size_t givenUp_ = 0;                  // in this run of waiting
  bool openFailed_ = false;                  // reported once per run of failures
};

}  // namespace bridge_common
