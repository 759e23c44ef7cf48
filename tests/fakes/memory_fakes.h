#pragma once
// In-memory stand-ins of the platform for the tests of the logs (both
// bridges' and gantrel's), the status store and the decoder: files by path
// with locks, refusals and a full disk; the window system as those tests read
// it; a fixed clock; a settings reader on a map. Thread-safe where the code
// under test may call them from another thread.
#include <algorithm>
#include <chrono>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bridge_common/settings_reader.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/windows.h"
#include "tests/fakes/fake_windows.h"

namespace hestara::fakes {

using platform::FileMode;
using platform::WindowHandle;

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

  bool Remove(const std::string& path, std::string& reason) override {
    std::lock_guard lock(mutex_);
    if (files_.erase(path) == 0) {
      reason = "No such file or directory";
      return false;
    }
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

// The window system (tests/fakes) as these tests read it: the other
// programs' windows by class and title, and the commands, copy-data and
// private messages that went out. Posted jobs wait until RunPosted.
class RecordingWindows : public FakeWindowSystem {
 public:
  struct Command {
    WindowHandle to;
    std::uint32_t wParam;
    std::uint32_t lParam;
    bool operator==(const Command&) const = default;
  };

  WindowHandle Add(std::string className, std::string title) { return AddPeer(std::move(className), std::move(title)); }
  void Remove(WindowHandle h) { DestroyWindow(h); }
  int RunPosted() { return static_cast<int>(Pump()); }
  void ClearSent() { ClearMessages(); }
  bool TimerRunning(WindowHandle window, std::uint32_t id) const { return TimerPeriod(window, id).has_value(); }
  // Commands posted or sent, in order.
  std::vector<Command> Commands() const {
    std::vector<Command> out;
    for (const auto& m : Messages()) {
      if (m.kind == Kind::kPostedCommand || m.kind == Kind::kSentCommand) out.push_back({m.to, m.wParam, m.lParam});
    }
    return out;
  }
  // The private messages (message number in code) posted so far, forgotten once taken.
  std::vector<Message> TakeAppMessages() { return TakeMessagesOf(Kind::kApp); }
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

class MapSettings : public bridge_common::ISettingReader {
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

}  // namespace hestara::fakes
