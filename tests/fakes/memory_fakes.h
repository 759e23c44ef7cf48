#pragma once
// Views of the fakes for the tests of the logs (both bridges' and
// gantrel's), the status store and the decoder: the window system as those
// tests read it; a fixed clock; a settings reader on a map. Their files are
// the one in-memory file system (fake_files.h). Thread-safe where the code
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
#include "platform/window_system.h"
#include "tests/fakes/fake_clock.h"
#include "tests/fakes/fake_files.h"
#include "tests/fakes/fake_windows.h"

namespace hestara::fakes {

using platform::WindowHandle;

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

// The clock (tests/fakes) standing at now, its local time UTC shifted by a
// fixed offset.
class FixedClock : public FakeClock {
 public:
  FixedClock(std::time_t now, long utcOffsetSeconds) {
    SetNow(now);
    SetUtcOffset(utcOffsetSeconds);
  }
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
  std::string GetProgramSetting(std::string_view name, std::string_view def) override {
    return othersCanWrite ? std::string(def) : GetSetting(name, def);
  }
  // The settings as a file other users can write.
  bool othersCanWrite = false;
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
