#pragma once
// Small in-memory stand-ins of the platform for the tests of the logs, the
// status store and the decoder. Thread-safe where the code under test may
// call them from another thread.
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
#include "gantrel/logs/setting_reader.h"
#include "gantrel/logs/system_message.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/user_interface.h"
#include "platform/windows.h"

namespace gantrel::localfakes {

using hestara::platform::FileMode;
using hestara::platform::WindowHandle;

// Files kept in memory by path.
class MemoryFiles : public hestara::platform::IFileSystem {
 public:
  struct Entry {
    std::vector<std::uint8_t> bytes;
    bool exclusive = false;
    int locks = 0;
    bool full = false;  // writes fail, as on a full disk
  };

  class File : public hestara::platform::IFile {
   public:
    File(MemoryFiles& fs, std::shared_ptr<Entry> entry, bool exclusive)
        : fs_(fs), entry_(std::move(entry)), exclusive_(exclusive) {}
    ~File() override {
      std::lock_guard lock(fs_.mutex_);
      if (exclusive_) entry_->exclusive = false;
    }
    std::int64_t Read(std::span<std::uint8_t> buffer) override {
      std::lock_guard lock(fs_.mutex_);
      const auto size = static_cast<std::int64_t>(entry_->bytes.size());
      const std::int64_t n = std::max<std::int64_t>(0, std::min<std::int64_t>(size - pos_, buffer.size()));
      std::copy_n(entry_->bytes.begin() + pos_, n, buffer.begin());
      pos_ += n;
      return n;
    }
    std::int64_t Write(std::span<const std::uint8_t> data) override {
      std::lock_guard lock(fs_.mutex_);
      if (entry_->full) return -1;
      const auto end = static_cast<std::size_t>(pos_) + data.size();
      if (end > entry_->bytes.size()) entry_->bytes.resize(end, 0);
      std::copy(data.begin(), data.end(), entry_->bytes.begin() + pos_);
      pos_ += static_cast<std::int64_t>(data.size());
      return static_cast<std::int64_t>(data.size());
    }
    std::int64_t Seek(std::int64_t offset) override { return offset < 0 ? -1 : (pos_ = offset); }
    std::int64_t Size() override {
      std::lock_guard lock(fs_.mutex_);
      return static_cast<std::int64_t>(entry_->bytes.size());
    }
    bool Flush() override { return true; }
    bool Lock() override {
      std::lock_guard lock(fs_.mutex_);
      ++entry_->locks;
      ++fs_.lockCalls_;
      return true;
    }
    void Unlock() override {
      std::lock_guard lock(fs_.mutex_);
      --entry_->locks;
    }

   private:
    MemoryFiles& fs_;
    std::shared_ptr<Entry> entry_;
    bool exclusive_;
    std::int64_t pos_ = 0;
  };

  std::unique_ptr<hestara::platform::IFile> Open(const std::string& path, FileMode mode, bool exclusive) override {
    std::lock_guard lock(mutex_);
    if (refused_.count(path)) return nullptr;
    auto it = files_.find(path);
    if (it == files_.end()) {
      if (mode == FileMode::kRead || mode == FileMode::kReadWrite) return nullptr;
      it = files_.emplace(path, std::make_shared<Entry>()).first;
    }
    auto entry = it->second;
    if (entry->exclusive) return nullptr;
    if (readOnly_.count(path) && mode != FileMode::kRead) return nullptr;
    if (mode == FileMode::kCreate) entry->bytes.clear();
    if (exclusive) entry->exclusive = true;
    return std::make_unique<File>(*this, entry, exclusive);
  }
  std::optional<std::vector<std::uint8_t>> ReadAll(const std::string& path, std::size_t maxBytes) override {
    std::lock_guard lock(mutex_);
    auto it = files_.find(path);
    if (it == files_.end() || refused_.count(path)) return std::nullopt;
    const auto& b = it->second->bytes;
    return std::vector<std::uint8_t>(b.begin(), b.begin() + std::min(maxBytes, b.size()));
  }
  bool ReplaceAtomically(const std::string& path, std::span<const std::uint8_t> data) override {
    std::lock_guard lock(mutex_);
    if (refused_.count(path)) return false;
    // A new file takes the name: handles open on the old one keep the old bytes.
    auto entry = std::make_shared<Entry>();
    entry->bytes.assign(data.begin(), data.end());
    files_[path] = entry;
    ++replacements_;
    return true;
  }
  bool Exists(const std::string& path) override {
    std::lock_guard lock(mutex_);
    return files_.count(path) != 0;
  }
  bool MakeDirectories(const std::string&) override { return true; }
  bool Rename(const std::string& from, const std::string& to, std::string& reason) override {
    std::lock_guard lock(mutex_);
    auto it = files_.find(from);
    if (it == files_.end() || refused_.count(to)) {
      reason = "No such file or directory";
      return false;
    }
    // Handles open on the file follow it to its new name.
    files_[to] = it->second;
    files_.erase(it);
    return true;
  }

  // Test side.
  void Put(const std::string& path, std::vector<std::uint8_t> bytes) {
    std::lock_guard lock(mutex_);
    auto entry = std::make_shared<Entry>();
    entry->bytes = std::move(bytes);
    files_[path] = entry;
  }
  void PutText(const std::string& path, const std::string& text) { Put(path, {text.begin(), text.end()}); }
  std::vector<std::uint8_t> Bytes(const std::string& path) {
    std::lock_guard lock(mutex_);
    auto it = files_.find(path);
    return it == files_.end() ? std::vector<std::uint8_t>{} : it->second->bytes;
  }
  std::string Text(const std::string& path) {
    auto b = Bytes(path);
    return {b.begin(), b.end()};
  }
  void Refuse(const std::string& path) {
    std::lock_guard lock(mutex_);
    refused_.insert(path);
  }
  void MakeReadOnly(const std::string& path) {
    std::lock_guard lock(mutex_);
    readOnly_.insert(path);
  }
  void FillDisk(const std::string& path, bool full) {
    std::lock_guard lock(mutex_);
    if (auto it = files_.find(path); it != files_.end()) it->second->full = full;
  }
  int Replacements() {
    std::lock_guard lock(mutex_);
    return replacements_;
  }
  int LockCalls() {
    std::lock_guard lock(mutex_);
    return lockCalls_;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Entry>> files_;
  std::set<std::string> refused_;
  std::set<std::string> readOnly_;
  int replacements_ = 0;
  int lockCalls_ = 0;
};

// Windows by class and title; everything sent or posted is recorded. Posted
// jobs wait until the test runs them (as the main loop would).
class RecordingWindows : public hestara::platform::IWindowSystem {
 public:
  struct Command {
    WindowHandle to;
    std::uint32_t wParam;
    std::uint32_t lParam;
    bool operator==(const Command&) const = default;
  };
  struct CopyData {
    WindowHandle to;
    WindowHandle from;
    std::uint32_t code;
    std::vector<std::uint8_t> bytes;
  };
  struct AppMessage {
    WindowHandle to;
    std::uint32_t message;
  };

  WindowHandle Add(std::string className, std::string title) {
    std::lock_guard lock(mutex_);
    const WindowHandle h = next_++;
    windows_[h] = {std::move(className), std::move(title)};
    return h;
  }
  void Remove(WindowHandle h) {
    std::lock_guard lock(mutex_);
    windows_.erase(h);
  }

  WindowHandle OpenWindow(std::string_view className, std::string_view title,
                            hestara::platform::IWindowHandler&) override {
    return Add(std::string(className), std::string(title));
  }
  void DestroyWindow(WindowHandle window) override { Remove(window); }
  WindowHandle LookUpWindow(std::optional<std::string_view> className,
                          std::optional<std::string_view> title) override {
    std::lock_guard lock(mutex_);
    for (const auto& [h, w] : windows_) {
      if ((!className || *className == w.first) && (!title || *title == w.second)) return h;
    }
    return 0;
  }
  hestara::platform::SendResult SendCopyData(WindowHandle to, WindowHandle from, std::uint32_t code,
                                             std::span<const std::uint8_t> data, std::uint32_t* reply) override {
    std::lock_guard lock(mutex_);
    copyData_.push_back({to, from, code, {data.begin(), data.end()}});
    if (reply) *reply = 0;
    return hestara::platform::SendResult::kOk;
  }
  bool PostCommand(WindowHandle to, std::uint32_t wParam, std::uint32_t lParam) override {
    std::lock_guard lock(mutex_);
    commands_.push_back({to, wParam, lParam});
    return true;
  }
  hestara::platform::SendResult SendCommand(WindowHandle to, std::uint32_t wParam, std::uint32_t lParam) override {
    PostCommand(to, wParam, lParam);
    return hestara::platform::SendResult::kOk;
  }
  bool PostClose(WindowHandle) override { return true; }
  bool PostTimeChange(WindowHandle) override { return true; }
  bool PostAppMessage(WindowHandle to, std::uint32_t message, std::uint32_t, std::uint32_t) override {
    std::lock_guard lock(mutex_);
    appMessages_.push_back({to, message});
    return true;
  }
  bool SetTimer(WindowHandle window, std::uint32_t id, std::uint32_t ms) override {
    std::lock_guard lock(mutex_);
    timers_[{window, id}] = ms;
    ++timerStarts_;
    return true;
  }
  void KillTimer(WindowHandle window, std::uint32_t id) override {
    std::lock_guard lock(mutex_);
    timers_.erase({window, id});
  }
  void Post(std::function<void()> fn) override {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(fn));
  }
  int Run() override { return 0; }
  void Quit(int) override {}

  // Runs the posted jobs in order, as the main loop does; returns how many ran.
  int RunPosted() {
    int ran = 0;
    for (;;) {
      std::function<void()> job;
      {
        std::lock_guard lock(mutex_);
        if (jobs_.empty()) return ran;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
      ++ran;
    }
  }
  // Takes the app messages posted so far.
  std::vector<AppMessage> TakeAppMessages() {
    std::lock_guard lock(mutex_);
    return std::exchange(appMessages_, {});
  }
  std::vector<Command> Commands() {
    std::lock_guard lock(mutex_);
    return commands_;
  }
  std::vector<CopyData> CopyDataSent() {
    std::lock_guard lock(mutex_);
    return copyData_;
  }
  void ClearSent() {
    std::lock_guard lock(mutex_);
    copyData_.clear();
    commands_.clear();
  }
  bool TimerRunning(WindowHandle window, std::uint32_t id) {
    std::lock_guard lock(mutex_);
    return timers_.count({window, id}) != 0;
  }
  int TimerStarts() {
    std::lock_guard lock(mutex_);
    return timerStarts_;
  }

 private:
  std::mutex mutex_;
  WindowHandle next_ = 100;
  std::map<WindowHandle, std::pair<std::string, std::string>> windows_;
  std::vector<CopyData> copyData_;
  std::vector<Command> commands_;
  std::vector<AppMessage> appMessages_;
  std::map<std::pair<WindowHandle, std::uint32_t>, std::uint32_t> timers_;
  int timerStarts_ = 0;
  std::deque<std::function<void()>> jobs_;
};

class RecordingUi : public hestara::platform::IUserInterface {
 public:
  struct Box {
    std::string caption;
    std::string text;
    int style = 0;
    bool operator==(const Box&) const = default;
  };
  void ShowMessageBox(std::string_view caption, std::string_view text) override {
    boxes.push_back({std::string(caption), std::string(text), 0});
  }
  std::uint32_t ShowNotice(std::string_view caption, std::string_view text) override {
    return ShowStyledNotice(caption, text, 0);
  }
  std::uint32_t ShowStyledNotice(std::string_view caption, std::string_view text, int style) override {
    notices.push_back({std::string(caption), std::string(text), style});
    open.insert(++nextId);
    events.push_back("show " + std::to_string(nextId));
    return nextId;
  }
  void CloseNotice(std::uint32_t id) override {
    open.erase(id);
    events.push_back("close " + std::to_string(id));
  }
  void SetTrayIcon(int, std::string_view) override {}
  void RemoveTrayIcon() override {}
  int TrayIcon() const override { return 0; }

  std::vector<Box> boxes;
  std::vector<Box> notices;
  std::set<std::uint32_t> open;
  std::vector<std::string> events;
  std::uint32_t nextId = 0;
};

// A clock whose local time is the UTC time shifted by a fixed offset.
class FixedClock : public hestara::platform::IClock {
 public:
  FixedClock(std::time_t now, long utcOffsetSeconds) : now_(now), offset_(utcOffsetSeconds) {}
  std::int64_t MonotonicMicros() override { return 0; }
  std::time_t Now() override { return now_; }
  std::tm LocalTime(std::time_t t) override {
    using namespace std::chrono;
    const sys_seconds shifted{seconds(t + offset_)};
    const auto day = floor<days>(shifted);
    const year_month_day ymd{day};
    const hh_mm_ss hms{shifted - day};
    std::tm tm{};
    tm.tm_year = static_cast<int>(ymd.year()) - 1900;
    tm.tm_mon = static_cast<int>(static_cast<unsigned>(ymd.month())) - 1;
    tm.tm_mday = static_cast<int>(static_cast<unsigned>(ymd.day()));
    tm.tm_hour = static_cast<int>(hms.hours().count());
    tm.tm_min = static_cast<int>(hms.minutes().count());
    tm.tm_sec = static_cast<int>(hms.seconds().count());
    return tm;
  }
  void SleepMillis(std::uint32_t) override {}

 private:
  std::time_t now_;
  long offset_;
};

class MapSettings : public ISettingReader {
 public:
  explicit MapSettings(std::string dir = "/work/") : dir_(std::move(dir)) {}
  std::string GetSetting(std::string_view name, std::string_view def) override {
    std::lock_guard lock(mutex_);
    auto it = values_.find(std::string(name));
    if (it == values_.end() || it->second.empty()) return std::string(def);
    return it->second;
  }
  std::string LocalFilePath(std::string_view fileName) override { return dir_ + std::string(fileName); }
  void Set(const std::string& name, const std::string& value) {
    std::lock_guard lock(mutex_);
    values_[name] = value;
  }

 private:
  std::mutex mutex_;
  std::string dir_;
  std::map<std::string, std::string> values_;
};

// The lines the code under test queued, in order.
class RecordingLog : public ICommsLog {
 public:
  void FormatOutput(const char* format, ...) override {
    std::lock_guard lock(mutex_);
    lines.push_back(std::string("format:") + format);
  }
  void HandleOutput(TextOrId value) override {
    std::lock_guard lock(mutex_);
    lines.push_back(value.IsId() ? "#" + std::to_string(value.id) : std::string(value.text));
  }
  int DisplayBinData(TextOrId header, const std::uint8_t* bytes, int count) override {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string line = header.IsId() ? "#" + std::to_string(header.id) + ":" : std::string(header.text);
    for (int i = 0; i < count; ++i) {
      line += kHex[bytes[i] >> 4];
      line += kHex[bytes[i] & 15];
      line += ' ';
    }
    std::lock_guard lock(mutex_);
    lines.push_back(line);
    return 1;
  }
  void WriteOutputLine(std::string_view text, bool) override {
    std::lock_guard lock(mutex_);
    lines.emplace_back(text);
  }
  void DisplayCommand(const hestara::CCommand&) override {}
  int ToggleDebugWindow() override { return 0; }
  void ShowDebugWindow() override {}
  void HideDebugWindow() override {}

  std::vector<std::string> Lines() {
    std::lock_guard lock(mutex_);
    return lines;
  }
  std::vector<std::string> lines;

 private:
  std::mutex mutex_;
};

struct NoticeCall {
  int title;
  int message;
  std::string data;
  int style;
  bool operator==(const NoticeCall&) const = default;
};

class RecordingNotices : public INotices {
 public:
  void SystemMessage(int iTitle, int iMessage, const char* pszData, int iStyle) override {
    std::lock_guard lock(mutex_);
    calls.push_back({iTitle, iMessage, pszData ? pszData : "<none>", iStyle});
  }
  void SystemText(int iTitle, std::string_view text, int iStyle) override {
    std::lock_guard lock(mutex_);
    texts.push_back({iTitle, 0, std::string(text), iStyle});
  }
  std::vector<NoticeCall> calls;
  std::vector<NoticeCall> texts;

 private:
  std::mutex mutex_;
};

}  // namespace gantrel::localfakes
