#pragma once
// The older bridge's communications log: "Comms.log" in the working
// directory plus the screen text, the last lines painted into the main
// window. Each line is opened, appended with CR LF and closed; the screen
// text keeps as many lines as fit the window (cMaxLines) and repaints the
// window before the call returns. While the window is hidden (bShow 0)
// nothing at all is written, neither to the file nor to the screen.
//
// "Comms.log" follows the communications log's rules of both bridges
// (bridge_common/comms_log_file.h): past "CommsLogLimitKB" it becomes
// "Comms.log.1" and a new one starts, whole lines only; it is never reached
// through a link planted under its name (the file service refuses one).
// At the window's creation the old log is deleted (DeleteOldLog), so after
// a restart the file holds only the new run's lines.
//
// One thread: everything runs on the main window's loop; no locks.
#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bridge_common/notices.h"
#include "bridge_common/settings_reader.h"
#include "brevlin/driver_link/link_collaborators.h"
#include "hestara/strings/string_table.h"
#include "platform/files.h"
#include "platform/text_window.h"
#include "platform/window_system.h"

namespace brevlin {

inline constexpr std::string_view kCommsLogName = "Comms.log";
// The name the old log is deleted under at start (the same file: names of
// the working directory are found without regard to case).
inline constexpr std::string_view kOldCommsLogName = "comms.log";
// A string-table text is read at most this long.
inline constexpr std::size_t kMaxStringLine = 255;
// The screen text's background, and the left margin of its lines.
inline constexpr std::uint8_t kTextBackground = 192;
inline constexpr int kTextLeft = 5;
// cyChar before the first paint has measured the font.
inline constexpr std::int16_t kUnmeasured = 255;

struct ScreenTextServices {
  hestara::platform::IFileSystem& files;
  bridge_common::ISettingReader& settings;
  hestara::platform::ITextWindows& text;
  bridge_common::INotices& notices;
  const hestara::BrevlinStringTable& strings;  // the older bridge's
  hestara::platform::WindowHandle mainWindow = 0;  // the window it measures and paints
};

class CScreenText final : public IScreenText {
 public:
  // bShow: the window is shown at start (not started hidden or with "HIDE").
  CScreenText(const ScreenTextServices& services, bool bShow);
  CScreenText(const CScreenText&) = delete;
  CScreenText& operator=(const CScreenText&) = delete;

  void SetMainWindow(hestara::platform::WindowHandle window) { mainWindow_ = window; }

  // IScreenText
  void HandleOutput(StringId stringId) override;
  void HandleOutputText(std::string_view text) override;
  void DisplayBinData(StringId headerStringId, std::span<const std::uint8_t> bytes) override;
  // The same with a header text; 0 when memory ran out.
  int DisplayBinDataText(std::string_view header, std::span<const std::uint8_t> bytes);

  // Paints the screen text (the window's paint, while bShow is set).
  void DisplayData(hestara::platform::ITextCanvas& canvas);
  // Measures cMaxLines (window creation and every change of its size).
  void GetScreenSize();
  // Frees every line (the program's close).
  void ClearScreenText();
  // Deletes the previous run's log (window creation).
  void DeleteOldLog();

  // The window shown or hidden ("SHOW", "HIDE", minimised).
  void SetShow(bool shown) { bShow = shown ? 1 : 0; }
  bool Shown() const { return bShow != 0; }

  // The screen text, oldest line first.
  std::vector<std::string> Lines() const { return {lines_.begin(), lines_.end()}; }
  std::int16_t cMaxLines() const { return cMaxLines_; }
  std::int16_t cyChar() const { return cyChar_; }

 private:
  void WriteLine(std::string_view text);
  void AppendToFile(std::string_view text);
  void AddToScreen(std::string_view text);

  ScreenTextServices s_;
  hestara::platform::WindowHandle mainWindow_ = 0;
  std::uint32_t bShow;
  std::deque<std::string> lines_;  // oldest first
  std::int16_t cMaxLines_ = 0;
  std::int16_t cTotalLines = 0;
  std::int16_t cyChar_ = kUnmeasured;
  const std::uint64_t limit_;      // "CommsLogLimitKB" in bytes; 0: none
  bool writeFailed_ = false;       // said once, until a line is written again
};

}  // namespace brevlin
