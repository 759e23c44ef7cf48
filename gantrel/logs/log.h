#pragma once
// The communications log: "comms.log" in the working directory and the list
// of the debug window. Any thread queues lines (FormatOutput, HandleOutput,
// DisplayBinData) and posts WM_APP + 21 to the main window; the main thread
// writes one queued line per message (FlushOutput). WriteOutputLine and
// DisplayCommand run on the main thread and write at once.
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "gantrel/logs/comms_log.h"
#include "bridge_common/comms_log_file.h"
#include "gantrel/logs/debug_dlg.h"
#include "hestara/strings/string_table.h"
#include "platform/files.h"
#include "platform/debug_window.h"
#include "platform/message_boxes.h"
#include "platform/window_system.h"

namespace gantrel {

inline constexpr std::uint32_t kWmApp = 0x8000;
inline constexpr std::uint32_t kWmQueuedLine = kWmApp + 21;  // 0x8015
inline constexpr std::size_t kMaxLogLine = 255;
inline constexpr std::size_t kMaxWrittenLine = 253;  // WriteOutputLine's cut
inline constexpr int kMaxListLines = 4000;
// Rotation of "comms.log": the cap and its setting (bridge_common/comms_log_file.h).
using bridge_common::CommsLogLimitBytes;
using bridge_common::kCommsLogLimitDefault;
using bridge_common::kCommsLogLimitSetting;
using bridge_common::kCommsLogMinLimitKB;
using bridge_common::kPreviousGenerationSuffix;

struct LogLine {
  std::string szText;  // at most 255 characters
};

class Log : public ICommsLog {
 public:
  // path: the working directory followed by "comms.log". The file is created
  // afresh and held exclusively; when that fails a message box says so and
  // the log runs without a file (every writing operation then does nothing).
  // maxBytes: when a line would take the file past it, the file becomes
  // "comms.log.1" (replacing the previous one) and a new "comms.log" is
  // started, whole lines only; 0: no limit.
  Log(hestara::platform::IFileSystem& files, hestara::platform::IWindowSystem& windows,
      hestara::platform::IMessageBoxes& boxes, hestara::platform::IDebugWindow& debugWindow,
      const hestara::GantrelStringTable& strings, const std::string& path,
      hestara::platform::WindowHandle parent, std::uint64_t maxBytes = 0);
  ~Log() override;
  Log(const Log&) = delete;
  Log& operator=(const Log&) = delete;

  void FormatOutput(const char* format, ...) override __attribute__((format(printf, 2, 3)));
  void HandleOutput(TextOrId value) override;
  int DisplayBinData(TextOrId header, const std::uint8_t* bytes, int count) override;
  void WriteOutputLine(std::string_view text, bool separator) override;
  void DisplayCommand(const hestara::CCommand& request) override;
  int ToggleDebugWindow() override;
  void ShowDebugWindow() override;
  void HideDebugWindow() override;

  // The main window's handler of WM_APP + 21: writes the oldest queued line.
  void FlushOutput();

  bool HasFile() const { return file_ != nullptr; }
  // Main thread.
  DebugDlg& Dialog() { return dialog_; }
  int LineCount() const { return iLineCount; }
  std::size_t QueuedLines();

 private:
  void Queue(std::string text);
  void WriteToFile(std::string_view text);
  // Main thread: starts a new file when the next bytes would pass the limit.
  void RotateBefore(std::size_t bytes);
  void AddToWindow(std::string_view text, bool separator);

  hestara::platform::IFileSystem& files_;
  hestara::platform::IWindowSystem& windows_;
  hestara::platform::IMessageBoxes& boxes_;
  hestara::platform::IDebugWindow& debugWindow_;
  const hestara::GantrelStringTable& strings_;
  const std::string path_;
  const std::uint64_t maxBytes_;
  std::uint64_t written_ = 0;      // bytes in the current file; main thread
  bool writeFailed_ = false;       // reported once; main thread
  std::unique_ptr<hestara::platform::IFile> file_;  // replaced only under mutex_
  hestara::platform::WindowHandle parent_;
  int iLineCount = 0;
  DebugDlg dialog_{iLineCount};
  std::deque<std::unique_ptr<LogLine>> queue_;
  std::recursive_mutex mutex_;
};

}  // namespace gantrel
