/*
 * Every change to the recorded state happens under one mutex, and the locked accessors return
 * copies, so a test can read while another thread is still showing things. What is up now (open
 * notices, tray icon, check marks) is held apart from the histories (allNotices_, noticeEvents_,
 * trayHistory_), which only grow, so a test can check both the present state and how it came
 * about. onEvent, popups and screen are plain public members that a test sets without the lock, so
 * they must be in place before other threads call in.
 */
#pragma once
// Records message boxes, notices, the tray icon, the debug window's state and
// a visible window's menu bar, check marks and whether it is shown. Its
// modal notices return at once, as where nothing is modal, and are kept
// with the others (modal set).
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/modal_notices.h"
#include "platform/user_interface.h"

namespace hestara::fakes {

// Both interfaces share notices_ and one id counter, so plain and modal notices are numbered in a
// single sequence.
class FakeUi final : public platform::IUserInterface, public platform::IModalNotices {
 public:
  // Message boxes leave style at 0 and modal false. Equality compares all four fields, so an
  // expected Box{"A", "B"} does not match a modal notice with the same texts.
  struct Box {
    std::string caption;
    std::string text;
    int style = 0;  // a notice's message-box icon style (0: none)
    bool modal = false;
    bool operator==(const Box&) const = default;
  };

  void ShowMessageBox(std::string_view caption, std::string_view text) override {
    // Called before the lock is taken: the mutex is not recursive, so a callback that used an
    // accessor such as boxes() would deadlock under it. The box is not yet in boxes_ at this
    // point.
    if (onEvent) onEvent("Box " + std::string(caption) + ": " + std::string(text));
    std::lock_guard lock(mutex_);
    boxes_.push_back(Box{std::string(caption), std::string(text)});
  }
  std::uint32_t ShowNotice(std::string_view caption, std::string_view text) override {
    return ShowStyledNotice(caption, text, 0);
  }
  std::uint32_t ShowStyledNotice(std::string_view caption, std::string_view text, int style) override {
    std::lock_guard lock(mutex_);
    // Ids start at 1 and rise by one per notice, so the first notice gets 1.
    const std::uint32_t id = nextNotice_++;
    notices_[id] = Box{std::string(caption), std::string(text), style};
    // This copy stays after the notice is closed; only the entry in notices_ goes away.
    allNotices_.push_back(notices_[id]);
    noticeEvents_.push_back("show " + std::to_string(id));
    return id;
  }
  void CloseNotice(std::uint32_t id) override {
    std::lock_guard lock(mutex_);
    // An id that is not open erases nothing, but the close is still recorded, so closing notice 1
    // twice gives "close 1" two times.
    notices_.erase(id);
    noticeEvents_.push_back("close " + std::to_string(id));
  }
  void ShowModalNotice(std::string_view caption, std::string_view text, int style) override {
    std::lock_guard lock(mutex_);
    // The id is not returned to the caller, who closes by caption instead. It still uses up a
    // number: after a plain notice 1, a modal one is recorded as "show 2".
    const std::uint32_t id = nextNotice_++;
    notices_[id] = Box{std::string(caption), std::string(text), style, true};
    allNotices_.push_back(notices_[id]);
    noticeEvents_.push_back("show " + std::to_string(id));
  }
  void CloseModalNotice(std::string_view caption) override {
    std::lock_guard lock(mutex_);
    // The map is ordered by id, so the oldest open modal notice with this caption is the one
    // closed, and one call closes at most one. Plain notices with the same caption are passed
    // over, and no match records no event.
    for (auto it = notices_.begin(); it != notices_.end(); ++it) {
      if (it->second.modal && it->second.caption == caption) {
        // The event is built first because the erase invalidates the iterator it reads.
        noticeEvents_.push_back("close " + std::to_string(it->first));
        notices_.erase(it);
        // Leaving here is required: the loop's increment would use the erased iterator.
        return;
      }
    }
  }
  void SetTrayIcon(int iconId, std::string_view tip) override {
    // Outside the lock for the same reason as in ShowMessageBox; TrayIcon() still gives the
    // previous icon during the call.
    if (onEvent) onEvent("Tray " + std::to_string(iconId));
    std::lock_guard lock(mutex_);
    tray_ = iconId;
    tip_ = std::string(tip);
    trayHistory_.push_back(iconId);
  }
  void RemoveTrayIcon() override {
    std::lock_guard lock(mutex_);
    // 0 stands for no icon, as it does before the first SetTrayIcon. The tip is left alone, so
    // trayTip() still gives the last one.
    tray_ = 0;
    trayHistory_.push_back(0);
  }
  int TrayIcon() const override {
    std::lock_guard lock(mutex_);
    return tray_;
  }
  void SetDebugWindowShown(bool shown) override {
    std::lock_guard lock(mutex_);
    debugShown_ = shown;
  }
  bool DebugWindowShown() const override {
    std::lock_guard lock(mutex_);
    return debugShown_;
  }
  void SetTrayWindow(std::uint32_t window, std::uint32_t callbackMessage) override {
    std::lock_guard lock(mutex_);
    trayWindow_ = window;
    trayCallback_ = callbackMessage;
  }
  // The popup menus shown: none unless popups is set (a platform that has them).
  bool ShowPopupMenu(std::span<const PopupItem> items, std::uint32_t defaultId, PopupPlacement placement) override {
    std::lock_guard lock(mutex_);
    // A refused menu leaves no trace in popups_.
    if (!popups) return false;
    Popup shown{{}, defaultId, placement};
    // The span only borrows the caller's items, so ids and texts are copied into the record.
    for (const auto& item : items) shown.items.emplace_back(item.id, std::string(item.text));
    popups_.push_back(std::move(shown));
    return true;
  }
  struct Popup {
    std::vector<std::pair<std::uint32_t, std::string>> items;
    std::uint32_t defaultId = 0;
    PopupPlacement placement{};
  };
  bool popups = false;
  std::vector<Popup> shownPopups() const {
    std::lock_guard lock(mutex_);
    return popups_;
  }
  std::uint32_t trayCallback() const {
    std::lock_guard lock(mutex_);
    return trayCallback_;
  }
  void DescribeTrayMenu(std::span<const PopupItem> items, std::uint32_t defaultId) override {
    std::lock_guard lock(mutex_);
    // Each description replaces the one before, so trayMenu() never mixes items of two calls.
    trayMenu_.clear();
    for (const auto& item : items) trayMenu_.emplace_back(item.id, std::string(item.text));
    trayMenuDefault_ = defaultId;
  }
  // The tray popup's items as last described, its default and the window its commands go to.
  std::vector<std::pair<std::uint32_t, std::string>> trayMenu() const {
    std::lock_guard lock(mutex_);
    return trayMenu_;
  }
  std::uint32_t trayMenuDefault() const {
    std::lock_guard lock(mutex_);
    return trayMenuDefault_;
  }
  std::uint32_t trayWindow() const {
    std::lock_guard lock(mutex_);
    return trayWindow_;
  }
  // The debug window's list as told, and where its buttons go.
  void DebugWindowLineAdded(std::string_view text) override {
    std::lock_guard lock(mutex_);
    debugLines_.emplace_back(text);
  }
  void DebugWindowFirstLineRemoved() override {
    std::lock_guard lock(mutex_);
    // Erasing from an empty vector is undefined, so a removal with no lines left does nothing.
    if (!debugLines_.empty()) debugLines_.erase(debugLines_.begin());
  }
  void DebugWindowCleared() override {
    std::lock_guard lock(mutex_);
    debugLines_.clear();
  }
  void SetDebugWindowButtons(std::function<void(int id)> onButton) override {
    std::lock_guard lock(mutex_);
    // An empty function clears the target, and debugButtonsSet() then answers false.
    debugButtons_ = std::move(onButton);
  }
  std::vector<std::string> debugLines() const {
    std::lock_guard lock(mutex_);
    return debugLines_;
  }
  bool debugButtonsSet() const {
    std::lock_guard lock(mutex_);
    return static_cast<bool>(debugButtons_);
  }
  // Every status table handed over, in order.
  void ShowStatusTable(std::span<const std::uint8_t> rows) override {
    std::lock_guard lock(mutex_);
    statusTables_.emplace_back(rows.begin(), rows.end());
  }
  std::vector<std::vector<std::uint8_t>> statusTables() const {
    std::lock_guard lock(mutex_);
    return statusTables_;
  }
  void SetWindowMenuBar(std::uint32_t window, const platform::MenuBar& bar) override {
    std::lock_guard lock(mutex_);
    // A new bar replaces the old one, but the check marks live in checks_ and are not reset by it.
    menuBars_[window] = bar;
  }
  void SetMenuItemChecked(std::uint32_t window, std::uint32_t id, bool checked) override {
    std::lock_guard lock(mutex_);
    if (checked) {
      checks_[window].insert(id);
    } else {
      // Unchecking may create an empty set for the window; checkedItems() gives the same answer
      // with or without one.
      checks_[window].erase(id);
    }
  }
  void SetWindowShown(std::uint32_t window, bool shown) override {
    std::lock_guard lock(mutex_);
    shown_[window] = shown;
  }
  platform::ScreenMetrics Screen() const override { return screen; }
  // What Screen reports (set before use).
  platform::ScreenMetrics screen{};

  std::vector<Box> boxes() const {
    std::lock_guard lock(mutex_);
    return boxes_;
  }
  std::map<std::uint32_t, Box> openNotices() const {
    std::lock_guard lock(mutex_);
    return notices_;
  }
  std::vector<Box> allNotices() const {
    std::lock_guard lock(mutex_);
    return allNotices_;
  }
  // Every icon set, in order (0 for a removal).
  std::vector<int> trayHistory() const {
    std::lock_guard lock(mutex_);
    return trayHistory_;
  }
  std::string trayTip() const {
    std::lock_guard lock(mutex_);
    return tip_;
  }
  // "show ID" and "close ID" for every notice shown and closed, in order.
  std::vector<std::string> noticeEvents() const {
    std::lock_guard lock(mutex_);
    return noticeEvents_;
  }
  // The menu bar a window was given, its checked items, whether it is shown.
  std::optional<platform::MenuBar> menuBar(std::uint32_t window) const {
    std::lock_guard lock(mutex_);
    auto it = menuBars_.find(window);
    // No value means the window was never given a bar, which differs from having been given an
    // empty one.
    if (it == menuBars_.end()) return std::nullopt;
    return it->second;
  }
  std::set<std::uint32_t> checkedItems(std::uint32_t window) const {
    std::lock_guard lock(mutex_);
    auto it = checks_.find(window);
    return it == checks_.end() ? std::set<std::uint32_t>{} : it->second;
  }
  std::optional<bool> windowShown(std::uint32_t window) const {
    std::lock_guard lock(mutex_);
    auto it = shown_.find(window);
    // No value means the window was never told either way; false means it was told to hide.
    if (it == shown_.end()) return std::nullopt;
    return it->second;
  }
  // Forgets the message boxes alone; notices, their events and the tray history stay.
  void ClearBoxes() {
    std::lock_guard lock(mutex_);
    boxes_.clear();
  }

  // Sees each message box ("Box CAPTION: TEXT") and tray icon ("Tray ID") as
  // it is shown, on the caller's thread (set before use).
  std::function<void(const std::string&)> onEvent;

 private:
  mutable std::mutex mutex_;
  std::vector<Box> boxes_;
  // Keyed by id, and CloseModalNotice relies on that order to find the oldest match.
  std::map<std::uint32_t, Box> notices_;
  std::vector<Box> allNotices_;
  std::vector<std::string> noticeEvents_;
  std::uint32_t nextNotice_ = 1;
  int tray_ = 0;
  std::string tip_;
  std::vector<int> trayHistory_;
  bool debugShown_ = false;
  std::vector<std::string> debugLines_;
  std::function<void(int id)> debugButtons_;
  std::vector<std::vector<std::uint8_t>> statusTables_;
  std::map<std::uint32_t, platform::MenuBar> menuBars_;
  std::vector<std::pair<std::uint32_t, std::string>> trayMenu_;
  std::uint32_t trayMenuDefault_ = 0;
  std::uint32_t trayWindow_ = 0;
  std::uint32_t trayCallback_ = 0;
  std::vector<Popup> popups_;
  std::map<std::uint32_t, std::set<std::uint32_t>> checks_;
  std::map<std::uint32_t, bool> shown_;
};

}  // namespace hestara::fakes
