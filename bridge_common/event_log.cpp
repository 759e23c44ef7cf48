#include "bridge_common/event_log.h"

#include <optional>
#include <string>

#include "hestara/formats/eastern_time.h"
#include "hestara/formats/event_log_file.h"

namespace bridge_common {

namespace {

constexpr int kStrHousecodeTest = 4150;
constexpr int kStrCommunicationsGateway = 4151;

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
                   const std::atomic<std::int32_t>& bMonitor)
    : files_(files), windows_(windows), clock_(clock), settings_(settings), strings_(strings), bMonitor_(bMonitor) {}

int EventLog::TimeStamp(std::uint8_t bFunction, const std::uint8_t* lpbMessage, std::uint8_t bNumBytes) {
  {
    std::lock_guard lock(mutex_);
    auto file = files_.Open(settings_.LocalFilePath("zorv.log"), hestara::platform::FileMode::kReadWriteCreate);
    if (!file) return 0;
    // Another program of the suite may write the same file.
    const bool locked = file->Lock();
    const std::int32_t stamp = hestara::EasternTimeStamp(clock_.LocalTime(clock_.Now()));
    FileStorage storage(*file);
    hestara::AppendEventEntry(storage, hestara::MakeEventEntry(stamp, bFunction, lpbMessage, bNumBytes));
    // No sync to the disk: readers see the entry at once through the file,
    // and a sync would cost milliseconds twice per command while the link
    // waits for the command lock.
    if (locked) file->Unlock();
  }
  // The notices go out from the main thread; posting them never waits.
  const bool monitor = bMonitor_.load() != 0;
  const std::string housecodeTest(strings_.Get(kStrHousecodeTest));
  const std::string gateway(strings_.Get(kStrCommunicationsGateway));
  auto& windows = windows_;
  windows_.Post([&windows, monitor, housecodeTest, gateway] {
    if (auto w = windows.LookUpWindow(std::nullopt, housecodeTest)) windows.PostCommand(w, kNoticeLogGrown, 0);
    if (monitor) {
      if (auto w = windows.LookUpWindow(std::nullopt, gateway)) windows.PostCommand(w, kNoticeLogGrown, 0);
    }
  });
  return 1;
}

}  // namespace bridge_common
