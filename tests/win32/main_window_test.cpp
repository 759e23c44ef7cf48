// A program's visible window on Windows, as the older bridge's main window
// uses it: the menu bar built from its description and read back with the
// system's own menu calls, the check marks, shown and hidden, the minimise
// and the paint reaching the program by number; and the screen text painted
// with GDI, read back from the window's pixels and from LastPaint.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "brevlin/program/menu_bar.h"
#include "platform/platform_factory.h"
#include "platform/win32/win32_text_window.h"
#include "platform/win32/win32_user_interface.h"
#include "platform/win32/win32_api.h"

namespace hestara::win32_tests {
namespace {

class ShownWindow : public platform::IWindowHandler {
 public:
  std::vector<std::pair<std::uint32_t, std::uint32_t>> numbered;  // message, wParam
  std::vector<std::uint32_t> commands;
  std::uint32_t OnCopyData(platform::WindowHandle, std::uint32_t, std::span<const std::uint8_t>) override { return 0; }
  void OnCommand(std::uint32_t wParam, std::uint32_t) override { commands.push_back(wParam); }
  void OnPostedMessage(std::uint32_t message, std::uint32_t wParam, std::uint32_t) override {
    numbered.emplace_back(message, wParam);
  }
  bool Got(std::uint32_t message) const {
    for (const auto& [m, w] : numbered) {
      if (m == message) return true;
    }
    return false;
  }
};

struct Fixture {
  std::unique_ptr<platform::IWindowSystem> windows = platform::MakeWindowSystem({});
  std::ostringstream errors;
  platform::win32::Win32UserInterface ui{&errors};
  ShownWindow handler;
  platform::WindowHandle window = 0;
  explicit Fixture(const std::string& name) {
    if (windows) window = windows->OpenWindow("HestaraShownTestClass", name + std::to_string(GetCurrentProcessId()),
                                              handler);
  }
  ~Fixture() {
    if (window) windows->DestroyWindow(window);
  }
  HWND Hwnd() const { return platform::win32::ToHwnd(window); }
  // Handles what is waiting for the window (sent and posted messages, paints).
  void Pump() {
    MSG message{};
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
  }
};

std::string MenuText(HMENU menu, UINT position) {
  char text[128] = {};
  GetMenuStringA(menu, position, text, sizeof text, MF_BYPOSITION);
  return text;
}

TEST(Win32MainWindowTest, TheMenuBarIsBuiltFromItsDescription) {
  Fixture f("MenuBarWindow");
  ASSERT_NE(f.window, 0u);
  const platform::MenuBar& bar = brevlin::MainMenuBar();
  f.ui.SetWindowMenuBar(f.window, bar);
  HMENU menu = GetMenu(f.Hwnd());
  ASSERT_NE(menu, nullptr);
  ASSERT_EQ(GetMenuItemCount(menu), static_cast<int>(bar.popups.size()));
  for (std::size_t p = 0; p < bar.popups.size(); ++p) {
    const platform::MenuPopup& popup = bar.popups[p];
    SCOPED_TRACE(popup.text);
    EXPECT_EQ(MenuText(menu, static_cast<UINT>(p)), popup.text);
    HMENU items = GetSubMenu(menu, static_cast<int>(p));
    ASSERT_NE(items, nullptr);
    ASSERT_EQ(GetMenuItemCount(items), static_cast<int>(popup.items.size()));
    for (std::size_t i = 0; i < popup.items.size(); ++i) {
      const platform::MenuItem& item = popup.items[i];
      const UINT state = GetMenuState(items, static_cast<UINT>(i), MF_BYPOSITION);
      if (item.id == 0) {
        EXPECT_TRUE(state & MF_SEPARATOR) << "item " << i;
        continue;
      }
      EXPECT_FALSE(state & MF_SEPARATOR) << item.text;
      EXPECT_EQ(GetMenuItemID(items, static_cast<int>(i)), item.id) << item.text;
      EXPECT_EQ(MenuText(items, static_cast<UINT>(i)), item.text);
    }
  }
  // A second description replaces the first.
  const platform::MenuBar small{"SMALL", {{"&File", {{7, "E&xit"}}}}};
  f.ui.SetWindowMenuBar(f.window, small);
  menu = GetMenu(f.Hwnd());
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(GetMenuItemCount(menu), 1);
  EXPECT_EQ(MenuText(menu, 0), "&File");
}

TEST(Win32MainWindowTest, ACheckMarkMovesAsTheProgramSays) {
  Fixture f("CheckWindow");
  ASSERT_NE(f.window, 0u);
  f.ui.SetWindowMenuBar(f.window, brevlin::MainMenuBar());
  HMENU menu = GetMenu(f.Hwnd());
  ASSERT_NE(menu, nullptr);
  auto checked = [&](UINT id) { return (GetMenuState(menu, id, MF_BYCOMMAND) & MF_CHECKED) != 0; };
  struct Step {
    std::uint32_t id;
    bool check;
    std::vector<UINT> checkedAfter;
  };
  // A (106) and 1 (122) at start, then house C (102) instead of A.
  const std::vector<Step> steps = {
      {106, true, {106}}, {122, true, {106, 122}}, {106, false, {122}}, {102, true, {102, 122}}};
  const std::vector<UINT> watched = {106, 122, 102, 114};
  for (const Step& step : steps) {
    f.ui.SetMenuItemChecked(f.window, step.id, step.check);
    for (UINT id : watched) {
      const bool want = std::find(step.checkedAfter.begin(), step.checkedAfter.end(), id) != step.checkedAfter.end();
      EXPECT_EQ(checked(id), want) << "item " << id << " after " << step.id;
    }
  }
  f.ui.SetMenuItemChecked(0, 106, true);  // no window: nothing happens
}

TEST(Win32MainWindowTest, TheWindowIsShownWithItsCaptionAndAMinimiseReachesTheProgram) {
  Fixture f("ShownWindow");
  ASSERT_NE(f.window, 0u);
  EXPECT_FALSE(IsWindowVisible(f.Hwnd()));
  f.ui.SetWindowShown(f.window, true);
  EXPECT_TRUE(IsWindowVisible(f.Hwnd()));
  const LONG style = GetWindowLongA(f.Hwnd(), GWL_STYLE);
  EXPECT_EQ(style & WS_OVERLAPPEDWINDOW, WS_OVERLAPPEDWINDOW);
  EXPECT_EQ(GetParent(f.Hwnd()), nullptr);
  f.Pump();

  // The system's minimise goes to the program, which decides; the window is
  // not made an icon.
  SendMessageA(f.Hwnd(), WM_SYSCOMMAND, SC_MINIMIZE, 0);
  EXPECT_FALSE(IsIconic(f.Hwnd()));
  EXPECT_TRUE(f.handler.Got(WM_SYSCOMMAND));
  // A new size and a paint, by number.
  f.handler.numbered.clear();
  SetWindowPos(f.Hwnd(), nullptr, 0, 0, 300, 200, SWP_NOMOVE | SWP_NOZORDER);
  InvalidateRect(f.Hwnd(), nullptr, TRUE);
  UpdateWindow(f.Hwnd());
  f.Pump();
  EXPECT_TRUE(f.handler.Got(WM_SIZE));
  EXPECT_TRUE(f.handler.Got(WM_PAINT));
  // A menu command arrives as every command does.
  SendMessageA(f.Hwnd(), WM_COMMAND, 134, 0);
  EXPECT_EQ(f.handler.commands, std::vector<std::uint32_t>{134});

  f.ui.SetWindowShown(f.window, false);
  EXPECT_FALSE(IsWindowVisible(f.Hwnd()));
  // Hidden, it sees no paint, but its new size and place all the same, so
  // the rectangle it remembers follows it.
  f.handler.numbered.clear();
  SetWindowPos(f.Hwnd(), nullptr, 40, 30, 320, 240, SWP_NOZORDER);
  f.Pump();
  EXPECT_TRUE(f.handler.Got(WM_SIZE));
  EXPECT_TRUE(f.handler.Got(WM_MOVE));
  EXPECT_FALSE(f.handler.Got(WM_PAINT));
}

TEST(Win32MainWindowTest, TheWindowIsPlacedWhereTheProgramSaysAndReportsWhereTheUserPutsIt) {
  Fixture f("PlacedWindow");
  ASSERT_NE(f.window, 0u);
  platform::win32::Win32WindowPlacement placement;
  // Placed before it is shown, it comes up there.
  placement.PlaceWindow(f.window, {100, 80, 600, 480});
  f.ui.SetWindowShown(f.window, true);
  f.Pump();
  RECT r{};
  ASSERT_TRUE(GetWindowRect(f.Hwnd(), &r));
  EXPECT_EQ((platform::ScreenRect{r.left, r.top, r.right, r.bottom}), (platform::ScreenRect{100, 80, 600, 480}));
  // The user moves and sizes it: each change reaches the program by number,
  // and the rectangle is read back as it now is.
  f.handler.numbered.clear();
  MoveWindow(f.Hwnd(), 120, 90, 400, 300, TRUE);
  f.Pump();
  EXPECT_TRUE(f.handler.Got(WM_MOVE));
  EXPECT_TRUE(f.handler.Got(WM_SIZE));
  EXPECT_EQ(placement.WindowRectangle(f.window), (platform::ScreenRect{120, 90, 520, 390}));
  // Minimised, it has no place of its own; no window, none at all.
  ShowWindow(f.Hwnd(), SW_MINIMIZE);
  f.Pump();
  if (IsIconic(f.Hwnd())) {
    EXPECT_EQ(placement.WindowRectangle(f.window), std::nullopt);
  }
  EXPECT_EQ(placement.WindowRectangle(0), std::nullopt);
}

// The pixels of the window's client area in a rectangle that are not the
// background colour.
int InkIn(HWND window, RECT area, COLORREF background) {
  HDC dc = GetDC(window);
  int ink = 0;
  for (int y = area.top; y < area.bottom; ++y) {
    for (int x = area.left; x < area.right; ++x) {
      const COLORREF pixel = GetPixel(dc, x, y);
      if (pixel != CLR_INVALID && pixel != background) ++ink;
    }
  }
  ReleaseDC(window, dc);
  return ink;
}

TEST(Win32MainWindowTest, TheScreenTextIsPaintedWithGdiAndKept) {
  Fixture f("TextWindow");
  ASSERT_NE(f.window, 0u);
  platform::win32::Win32TextWindows text;
  SetWindowPos(f.Hwnd(), nullptr, 0, 0, 400, 300, SWP_NOMOVE | SWP_NOZORDER);
  f.ui.SetWindowShown(f.window, true);
  f.Pump();

  const platform::TextWindowSize size = text.Measure(f.window);
  RECT client{};
  GetClientRect(f.Hwnd(), &client);
  EXPECT_EQ(size.clientHeight, client.bottom - client.top);
  EXPECT_GT(size.clientHeight, 100);
  EXPECT_GE(size.lineHeight, 8);
  EXPECT_LE(size.lineHeight, 64);

  // Three lines from the top, one line height apart, on the grey background.
  const std::vector<std::string> lines = {"Queue: 04 66", "Tx: 04 66", "Rx: 6A"};
  int measured = 0;
  auto paint = [&](platform::ITextCanvas& canvas) {
    measured = canvas.LineHeight();
    canvas.SetTextBackground(192, 192, 192);
    for (std::size_t i = 0; i < lines.size(); ++i) canvas.PaintText(5, static_cast<int>(i) * measured, lines[i]);
  };
  text.Repaint(f.window, paint);
  EXPECT_EQ(measured, size.lineHeight);
  const std::vector<platform::PaintedLine> want = {
      {5, 0, lines[0]}, {5, measured, lines[1]}, {5, 2 * measured, lines[2]}};
  EXPECT_EQ(text.LastPaint(f.window), want);
  const COLORREF grey = RGB(192, 192, 192);
  const RECT firstLine{5, 0, 80, measured};
  const RECT belowText{5, 3 * measured + 2, 80, 4 * measured + 2};
  EXPECT_GT(InkIn(f.Hwnd(), firstLine, grey), 0) << "no text on the first line";
  EXPECT_EQ(InkIn(f.Hwnd(), belowText, grey), 0) << "something below the last line";

  // A paint of nothing erases what was there.
  text.Repaint(f.window, [](platform::ITextCanvas&) {});
  EXPECT_TRUE(text.LastPaint(f.window).empty());
  EXPECT_EQ(InkIn(f.Hwnd(), firstLine, grey), 0) << "the old text stayed";

  // A window that is not shown is painted nowhere, but what the program
  // painted is kept all the same.
  f.ui.SetWindowShown(f.window, false);
  text.Repaint(f.window, paint);
  EXPECT_EQ(text.LastPaint(f.window).size(), lines.size());
  EXPECT_TRUE(text.LastPaint(0).empty());
  EXPECT_GT(text.Measure(0).lineHeight, 0) << "the program divides by it";
}

}  // namespace
}  // namespace hestara::win32_tests
