#pragma once
// Test-side implementations of what the link hands over to: a recording
// communications log, recording hand-over sinks, a minimal window system and
// user interface.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "gantrel/link/link_connections.h"
#include "gantrel/logs/comms_log.h"
#include "hestara/protocol/command.h"
#include "hestara/strings/string_table.h"
#include "platform/user_interface.h"
#include "platform/windows.h"

namespace gantrel::linktest {

using Bytes = std::vector<std::uint8_t>;

class RecordingLog : public ICommsLog {
 public:
  void FormatOutput(const char* format, ...) override {
    char buffer[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    Add(std::string(buffer).substr(0, 255));
  }
  void HandleOutput(TextOrId value) override {
    if (value.IsId()) {
      Add(std::string(hestara::StringTable(hestara::Program::kGantrel).Get(value.id)));
    } else {
      Add(std::string(value.text));
    }
  }
  int DisplayBinData(TextOrId, const std::uint8_t*, int) override { return 1; }
  void WriteOutputLine(std::string_view text, bool) override { Add(std::string(text)); }
  void DisplayCommand(const hestara::CCommand&) override {}
  int ToggleDebugWindow() override { return 0; }
  void ShowDebugWindow() override {}
  void HideDebugWindow() override {}

  std::vector<std::string> Lines() const {
    std::lock_guard<std::mutex> guard(lock_);
    return lines_;
  }
  int Count(const std::string& line) const {
    std::lock_guard<std::mutex> guard(lock_);
    return static_cast<int>(std::count(lines_.begin(), lines_.end(), line));
  }
  // Index of the first line equal to text at or after from, -1 if none.
  int Find(const std::string& text, int from = 0) const {
    std::lock_guard<std::mutex> guard(lock_);
    for (int i = std::max(from, 0); i < static_cast<int>(lines_.size()); ++i) {
      if (lines_[i] == text) return i;
    }
    return -1;
  }
  void Clear() {
    std::lock_guard<std::mutex> guard(lock_);
    lines_.clear();
  }

 private:
  void Add(std::string line) {
    std::lock_guard<std::mutex> guard(lock_);
    lines_.push_back(std::move(line));
  }
  mutable std::mutex lock_;
  std::vector<std::string> lines_;
};

struct AppNotice {
  std::uint32_t id;
  Bytes data;
};

// Records every hand-over of the receive path.
class RecordingHandOvers : public IUploadDecoder,
                           public IMacroNotice,
                           public ISendAppData,
                           public IActivityIndicator {
 public:
  void ParseCode(const std::uint8_t* pbBuffer) override {
    std::lock_guard<std::mutex> guard(lock_);
    const int n = pbBuffer[0] == 0 ? 256 : pbBuffer[0];
    uploads.emplace_back(pbBuffer, pbBuffer + 1 + n);
    if (onParse) onParse();
  }
  void PlayEEPROM(const std::uint8_t* lpbE2Addr) override {
    std::lock_guard<std::mutex> guard(lock_);
    macros.emplace_back(lpbE2Addr, lpbE2Addr + 2);
  }
  std::uint32_t SendAppData(std::uint32_t id, const std::uint8_t* data, std::uint32_t size) override {
    std::lock_guard<std::mutex> guard(lock_);
    notices.push_back({id, Bytes(data, data + size)});
    return 0;
  }
  void ShowActivity(int iconId) override {
    std::lock_guard<std::mutex> guard(lock_);
    icons.push_back(iconId);
  }
  template <typename F>
  auto With(F f) const {
    std::lock_guard<std::mutex> guard(lock_);
    return f();
  }

  std::function<void()> onParse;  // runs inside ParseCode
  std::vector<Bytes> uploads;
  std::vector<Bytes> macros;
  std::vector<AppNotice> notices;
  std::vector<int> icons;

 private:
  mutable std::mutex lock_;
};

class RecordingStatus : public IInterfaceStatusSink {
 public:
  void InterfaceStatus(const std::uint8_t* pbStatus) override {
    std::lock_guard<std::mutex> guard(lock_);
    replies.emplace_back(pbStatus, pbStatus + 14);
  }
  std::size_t Count() const {
    std::lock_guard<std::mutex> guard(lock_);
    return replies.size();
  }
  std::vector<Bytes> replies;

 private:
  mutable std::mutex lock_;
};

// Only the time change is used by the link; everything else answers "no".
class TestWindows : public hestara::platform::IWindowSystem {
 public:
  using WindowHandle = hestara::platform::WindowHandle;
  using SendResult = hestara::platform::SendResult;
  WindowHandle OpenWindow(std::string_view, std::string_view, hestara::platform::IWindowHandler&) override { return 0; }
  void DestroyWindow(WindowHandle) override {}
  WindowHandle LookUpWindow(std::optional<std::string_view>, std::optional<std::string_view>) override { return 0; }
  SendResult SendCopyData(WindowHandle, WindowHandle, std::uint32_t, std::span<const std::uint8_t>,
                          std::uint32_t*) override {
    return SendResult::kNoWindow;
  }
  bool PostCommand(WindowHandle, std::uint32_t, std::uint32_t) override { return false; }
  SendResult SendCommand(WindowHandle, std::uint32_t, std::uint32_t) override { return SendResult::kNoWindow; }
  bool PostClose(WindowHandle) override { return false; }
  bool PostTimeChange(WindowHandle to) override {
    std::lock_guard<std::mutex> guard(lock_);
    timeChanges.push_back(to);
    return true;
  }
  bool PostPrivateMessage(WindowHandle, std::uint32_t, std::uint32_t, std::uint32_t) override { return false; }
  bool SetTimer(WindowHandle, std::uint32_t, std::uint32_t) override { return false; }
  void KillTimer(WindowHandle, std::uint32_t) override {}
  void Post(std::function<void()>) override {}
  int Run() override { return 0; }
  void Quit(int) override {}

  std::size_t TimeChanges() const {
    std::lock_guard<std::mutex> guard(lock_);
    return timeChanges.size();
  }
  std::vector<WindowHandle> timeChanges;

 private:
  mutable std::mutex lock_;
};

class TestUi : public hestara::platform::IUserInterface {
 public:
  void ShowMessageBox(std::string_view caption, std::string_view text) override {
    std::lock_guard<std::mutex> guard(lock_);
    boxes.emplace_back(std::string(caption), std::string(text));
  }
  std::uint32_t ShowNotice(std::string_view, std::string_view) override { return 1; }
  void CloseNotice(std::uint32_t) override {}
  void SetTrayIcon(int, std::string_view) override {}
  void RemoveTrayIcon() override {}
  int TrayIcon() const override { return 0; }
  std::vector<std::pair<std::string, std::string>> boxes;

 private:
  std::mutex lock_;
};

inline hestara::CCommand Request(std::uint8_t command, std::uint8_t house = 0, std::uint8_t unit = 0) {
  hestara::CCommand r;
  r.bCommand = command;
  r.bHouse = house;
  r.bUnit = unit;
  return r;
}

inline hestara::CCommand DataRequest(std::uint8_t command, const Bytes& data) {
  hestara::CCommand r;
  (void)r.SetData(data.data(), static_cast<int>(data.size()), command);
  return r;
}

}  // namespace gantrel::linktest
