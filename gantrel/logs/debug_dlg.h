#pragma once
// The debug output window "Hestara(TM) Debug Output" (dialog 102) as a model:
// its list (control 203), its shown state and its buttons. Main thread only;
// the dashboard draws it, and a page drawing the program's windows hears of
// every change of the list and of the shown state (SetView).
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "platform/debug_window.h"

namespace gantrel {

inline constexpr int kDebugDialogId = 102;
inline constexpr int kDebugListId = 203;
inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;
inline constexpr int kIdClearLogWindow = 3;
inline constexpr std::string_view kDebugWindowTitle = "Hestara(TM) Debug Output";

class DebugDlg {
 public:
  // lineCount: the owning log's iLineCount, which "Clear Log Window" resets.
  explicit DebugDlg(int& lineCount) : lineCount_(lineCount) {}

  int iShown = 0;

  // Where the changes are told; null: nowhere.
  void SetView(hestara::platform::IDebugWindow* view) { view_ = view; }

  // Events.
  void OnInitDialog();
  void OnCommand(int id);  // 1 OK, 2 Cancel, 3 "Clear Log Window"

  // The window.
  void Show(bool activate);
  void Hide();
  bool Visible() const { return visible_; }
  bool Active() const { return active_; }  // took the focus when last shown

  // The list.
  int AddString(std::string_view text);  // position, or -1 when refused
  void DeleteFirst();
  void ResetContent();
  void SetCurSel(int position) { selected_ = position; }
  int CurSel() const { return selected_; }
  const std::deque<std::string>& Lines() const { return lines_; }

 private:
  int& lineCount_;
  hestara::platform::IDebugWindow* view_ = nullptr;
  bool visible_ = false;
  bool active_ = false;
  std::deque<std::string> lines_;
  int selected_ = -1;
};

}  // namespace gantrel
