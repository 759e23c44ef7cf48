#include "bridge_common/event_log.h"

#include <optional>
#include <utility>
#include <string>

#include "hestara/formats/eastern_time.h"
#include "hestara/strings/string_ids.h"

namespace bridge_common {

namespace {

constexpr const char* kEventLogFile = "zorv.log";

// The log file as the ring's storage.
class FileStorage : public hestara::IEventLogStorage {
 public:
  explicit FileStorage(hestara::platform::IFile& file) : file_(file) {}
  std::int64_t Size() override { return file_.Size(); }
  bool ReadAt(std::int64_t offset, std::span<std::uint8_t> out) override {
    return file_.Seek(offset) == offset && file_.Read(out) == static_cast<std::int64_t>(out.size());
  }
  bool WriteAt(std::int64_t offset, std::span<const std::uint8_t> data) override {
    return file_.Seek(offset) == offset && file_.Write(data) == static_cast<std::int64_t>(data.size());
  }

 private:
  hestara::platform::IFile& file_;
};

}  // namespace

EventLog::EventLog(hestara::platform::IFileSystem& files, hestara::platform::IWindowSystem& windows,
                   hestara::platform::IClock& clock, ISettingReader& settings, const hestara::StringTable& strings,
                   const std::atomic<std::int32_t>& bMonitor, ICommsText* comms,
                   hestara::platform::WindowHandle retryWindow)
    : files_(files),
      windows_(windows),
      clock_(clock),
      settings_(settings),
      strings_(strings),
      bMonitor_(bMonitor),
      comms_(comms),
      retryWindow_(retryWindow) {}

EventLog::~EventLog() {
  std::size_t lost = 0;
  {
    std::lock_guard lock(mutex_);
    if (waiting_.empty()) return;
    WriteWaiting(kEventLogLockWaitMs);
    lost = waiting_.size() + givenUp_;
    waiting_.clear();
  }
  if (lost > 0 && comms_ != nullptr) {
    // Written at once: the queued lines of the communications log are not
    // written any more at this point.
    comms_->WriteOutputLine(std::string(kEventLogFile) + " is still locked by another program: " +
                                std::to_string(lost) + " entries given up at the close",
                            false);
  }
}

EventLog::Outcome EventLog::WriteWaiting(std::uint32_t waitMs) {
  Outcome outcome;
  std::string reason;
  const std::string path = settings_.LocalFilePath(kEventLogFile);
  auto file = files_.OpenOrExplain(path, hestara::platform::FileMode::kReadWriteCreate, false, reason);
  if (!file) {
    // Nothing can be written: the entries are lost, as a missing working
    // directory loses them; said once for a run of such failures.
    if (!std::exchange(openFailed_, true)) {
      outcome.openFailure = (path.empty() ? std::string(kEventLogFile) : path) + ": " + reason;
    }
    waiting_.clear();
    return outcome;
  }
  openFailed_ = false;
  // Another program of the suite may hold the same file's lock.
  if (!file->LockWithin(waitMs)) {
    if (!std::exchange(inWaitingRun_, true)) outcome.startedWaiting = true;
    return outcome;
  }
  FileStorage storage(*file);
  for (const auto& entry : waiting_) {
    hestara::AppendEventEntry(storage, entry);
    ++outcome.written;
  }
  waiting_.clear();
  // No sync to the disk: readers see the entries at once through the file,
  // and a sync would cost milliseconds twice per command while the link
  // waits for the command lock.
  file->Unlock();
  if (std::exchange(inWaitingRun_, false)) {
    outcome.endedWaiting = true;
    outcome.givenUp = std::exchange(givenUp_, 0);
  }
  return outcome;
}

void EventLog::Report(const Outcome& outcome) {
  const auto window = retryWindow_;
  auto& windows = windows_;
  if (outcome.startedWaiting && window != 0) {
    windows_.Post([&windows, window] { windows.SetTimer(window, kEventLogRetryTimerId, kEventLogRetryMs); });
  }
  if (outcome.endedWaiting && window != 0) {
    windows_.Post([&windows, window] { windows.KillTimer(window, kEventLogRetryTimerId); });
  }
  if (outcome.written > 0) {
    // The notices go out from the main thread; posting them never waits.
    const bool monitor = bMonitor_.load() != 0;
    const std::string housecodeTest(strings_.Get(hestara::string_ids::kHousecodeTest));
    const std::string gateway(strings_.Get(hestara::string_ids::kGatewayTitle));
    windows_.Post([&windows, monitor, housecodeTest, gateway] {
      if (auto w = windows.LookUpWindow(std::nullopt, housecodeTest)) windows.PostCommand(w, kNoticeLogGrown, 0);
      if (monitor) {
        if (auto w = windows.LookUpWindow(std::nullopt, gateway)) windows.PostCommand(w, kNoticeLogGrown, 0);
      }
    });
  }
  if (comms_ == nullptr) return;
  const std::string name(kEventLogFile);
  if (!outcome.openFailure.empty()) {
    comms_->HandleOutputText("Cannot write the event log " + outcome.openFailure);
  }
  if (outcome.startedWaiting) {
    comms_->HandleOutputText(name + " is locked by another program: its entries wait (at most " +
                             std::to_string(kEventLogBacklog) + ")");
  }
  if (outcome.firstGivenUp) {
    comms_->HandleOutputText(name + " is still locked: the oldest waiting entries are given up");
  }
  if (outcome.endedWaiting) {
    std::string line = name + " is free again: " + std::to_string(outcome.written) + " waiting entries written";
    if (outcome.givenUp > 0) line += ", " + std::to_string(outcome.givenUp) + " given up";
    comms_->HandleOutputText(line);
  }
}

int EventLog::TimeStamp(std::uint8_t bFunction, const std::uint8_t* lpbMessage, std::uint8_t bNumBytes) {
  const std::int32_t stamp = hestara::EasternTimeStamp(clock_.LocalTime(clock_.Now()));
  const hestara::EventEntry entry = hestara::MakeEventEntry(stamp, bFunction, lpbMessage, bNumBytes);
  Outcome outcome;
  bool allWritten = false;
  {
    std::lock_guard lock(mutex_);
    // While entries wait, a new one does not wait for the lock again: the
    // retry timer does that, at most once a period.
    const std::uint32_t wait = waiting_.empty() ? kEventLogLockWaitMs : 0;
    bool firstGivenUp = false;
    if (waiting_.size() >= kEventLogBacklog) {
      waiting_.pop_front();
      firstGivenUp = givenUp_++ == 0;
    }
    waiting_.push_back(entry);
    outcome = WriteWaiting(wait);
    outcome.firstGivenUp = firstGivenUp;
    allWritten = outcome.written > 0 && waiting_.empty();
  }
  Report(outcome);
  return allWritten ? 1 : 0;
}

void EventLog::RetryWaiting() {
  Outcome outcome;
  bool none = false;
  {
    std::lock_guard lock(mutex_);
    none = waiting_.empty();
    if (!none) outcome = WriteWaiting(kEventLogLockWaitMs);
  }
  if (none) {
    // Nothing (left) to write: the timer is no longer needed.
    if (const auto window = retryWindow_; window != 0) windows_.KillTimer(window, kEventLogRetryTimerId);
    return;
  }
  Report(outcome);
}

std::size_t EventLog::Waiting() {
  std::lock_guard lock(mutex_);
  return waiting_.size();
}

}  // namespace bridge_common
