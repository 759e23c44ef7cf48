#pragma once
// The user interface without a screen: message boxes and notices are kept
// and each is written as one line "notice: <caption>: <text>" to the error
// stream (line breaks in the text written as \n); the tray icon and the
// debug window's state are kept for the dashboard.
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <mutex>
#include <span>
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
  // No icons without a screen: the plain notice.
  std::uint32_t ShowStyledNotice(std::string_view caption, std::string_view text, int) override {
    return ShowNotice(caption, text);
  }
  void CloseNotice(std::uint32_t id) override;
  // No mouse without a screen: no tray window, no popup menus, nothing to
  // draw a menu for.
  void SetTrayWindow(std::uint32_t, std::uint32_t) override {}
  void SetTrayIcon(int iconId, std::string_view tip) override;
  void RemoveTrayIcon() override;
  int TrayIcon() const override;
  bool ShowPopupMenu(std::span<const PopupItem>, std::uint32_t, PopupPlacement) override { return false; }
  void DescribeTrayMenu(std::span<const PopupItem>, std::uint32_t) override {}
  // The debug window's state is kept; its list is drawn only by a page.
  void SetDebugWindowShown(bool shown) override;
  bool DebugWindowShown() const override;
  void DebugWindowLineAdded(std::string_view) override {}
  void DebugWindowFirstLineRemoved() override {}
  void DebugWindowCleared() override {}
  void SetDebugWindowButtons(std::function<void(int id)>) override {}
  // Without a screen nothing is drawn: no status table, no visible window,
  // and the screen of ScreenMetrics{}.
  void ShowStatusTable(std::span<const std::uint8_t>) override {}
  void SetWindowMenuBar(std::uint32_t, const MenuBar&) override {}
  void SetMenuItemChecked(std::uint32_t, std::uint32_t, bool) override {}
  void SetWindowShown(std::uint32_t, bool) override {}
  ScreenMetrics Screen() const override { return {}; }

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
  explicit HeadlessModalNotices(IMessageBoxes& shownOn) : shownOn_(shownOn) {}
  void ShowModalNotice(std::string_view caption, std::string_view text, int iconStyle) override;
  void CloseModalNotice(std::string_view caption) override;

 private:
  IMessageBoxes& shownOn_;
  std::map<std::string, std::uint32_t, std::less<>> open_;  // caption -> notice id
};

// No screen: a window has no place on one.
class HeadlessWindowPlacement final : public IWindowPlacement {
 public:
  void PlaceWindow(WindowHandle, const ScreenRect&) override {}
  std::optional<ScreenRect> WindowRectangle(WindowHandle) const override { return std::nullopt; }
};

}  // namespace hestara::platform::posix
