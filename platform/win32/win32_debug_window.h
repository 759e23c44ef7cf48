#pragma once
// Gantrel's debug output window on Windows: a popup window with a caption and
// a close box, titled "Hestara(TM) Debug Output", laid out in dialog units of
// its 8-point "MS Sans Serif" font (255 x 322): the list of the
// communications log (control 203, unsorted, border and vertical scroll bar)
// and the buttons "OK" (1, the default) and "Clear Log Window" (3). The close
// box and Esc are Cancel (2).
//
// The window mirrors the program's list: the program adds lines, removes the
// first one and empties the list; the window keeps no count of its own. A
// button goes to the program's handler, on the thread that created the
// window (the main thread, whose loop dispatches its messages); with no
// handler, OK and Cancel hide the window themselves.
//
// Main thread only. The window is created, hidden, at the first call that
// needs it, so a program that never shows its log pays nothing.
#include <functional>
#include <string_view>

#include "platform/win32/win32_api.h"

namespace hestara::platform::win32 {

inline constexpr char kDebugWindowTitle[] = "Hestara(TM) Debug Output";
inline constexpr char kDebugWindowClass[] = "HestaraDebugOutput";
inline constexpr int kDebugListControl = 203;
inline constexpr int kDebugOkButton = IDOK;          // 1
inline constexpr int kDebugCancel = IDCANCEL;        // 2: the close box or Esc
inline constexpr int kDebugClearButton = 3;          // "Clear Log Window"

class DebugWindow {
 public:
  DebugWindow() = default;
  ~DebugWindow();
  DebugWindow(const DebugWindow&) = delete;
  DebugWindow& operator=(const DebugWindow&) = delete;

  // Shown in its normal size and place without taking the focus, or hidden.
  void SetShown(bool shown);
  // A line at the end of the list, selected so the list scrolls to it.
  void AddLine(std::string_view text);
  void RemoveFirstLine();
  void Clear();
  void SetButtons(std::function<void(int id)> onButton);

  // The window (null until created).
  HWND Handle() const { return window_; }

 private:
  bool Create();
  void Button(int id);
  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  static LRESULT CALLBACK ListProcedure(HWND list, UINT message, WPARAM wParam, LPARAM lParam);

  HWND window_ = nullptr;
  HWND list_ = nullptr;
  HFONT font_ = nullptr;
  WNDPROC listDefault_ = nullptr;
  std::function<void(int)> onButton_;
};

}  // namespace hestara::platform::win32
