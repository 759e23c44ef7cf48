#pragma once
// The user interface without a screen: message boxes and notices are kept
// and each is written as one line "notice: <caption>: <text>" to the error
// stream (line breaks in the text written as \n); the tray icon and the
// debug window's state are kept for the dashboard.
#include <cstdint>
#include <iosfwd>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/modal_notices.h"
#include "platform/user_interface.h"
#include "platform/window_placement.h"

namespace hestara::platform::posix {

class HeadlessUserInterface final : public IUserInterface {
 public:
  struct Box {
    std::string caption;
    std::string text;
  };

  // errors: where the lines go (standard error when null).
  explicit HeadlessUserInterface(std::ostream* errors = nullptr) : errors_(errors) {}

  void ShowMessageBox(std::string_view caption, std::string_view text) override;
  std::uint32_t ShowNotice(std::string_view caption, std::string_view text) override;
  void CloseNotice(std::uint32_t id) override;
  void SetTrayIcon(int iconId, std::string_view tip) override;
  void RemoveTrayIcon() override;
  int TrayIcon() const override;
  void SetDebugWindowShown(bool shown) override;
  bool DebugWindowShown() const override;

  std::vector<Box> MessageBoxes() const;
  std::map<std::uint32_t, Box> OpenNotices() const;
  std::string TrayTip() const;

  // The line written for a box or notice.
  static std::string NoticeLine(std::string_view caption, std::string_view text);

 private:
  void Emit(std::string_view caption, std::string_view text);

  std::ostream* errors_;
  mutable std::mutex mutex_;
  std::vector<Box> boxes_;
  std::map<std::uint32_t, Box> notices_;
  std::uint32_t nextNotice_ = 1;
  int trayIcon_ = 0;
  std::string trayTip_;
  bool debugShown_ = false;
};

// Modal notices where nothing is modal: each is shown as a notice of
// shownOn (the headless interface, or the page in front of it), which writes
// its line, and the call returns at once; a close finds the open notice by
// its caption. Main thread only.
class HeadlessModalNotices final : public IModalNotices {
 public:
  explicit HeadlessModalNotices(IUserInterface& shownOn) : shownOn_(shownOn) {}
  void ShowModalNotice(std::string_view caption, std::string_view text, int iconStyle) override;
  void CloseModalNotice(std::string_view caption) override;

 private:
  IUserInterface& shownOn_;
  std::map<std::string, std::uint32_t, std::less<>> open_;  // caption -> notice id
};

// No screen: a window has no place on one.
class HeadlessWindowPlacement final : public IWindowPlacement {
 public:
  void PlaceWindow(WindowHandle, const ScreenRect&) override {}
  std::optional<ScreenRect> WindowRectangle(WindowHandle) const override { return std::nullopt; }
};

}  // namespace hestara::platform::posix
