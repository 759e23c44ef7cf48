// The user interface on Windows: a notice comes up without holding up its
// caller and goes when it is closed; the tray's popup menu sends the chosen
// command to the tray window.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform_factory.h"
#include "platform/win32/win32_user_interface.h"
#include "platform/win32/win32_api.h"

namespace hestara::win32_tests {
namespace {

constexpr auto kDeadline = std::chrono::seconds(60);

HWND WaitForTopLevel(const char* cls, const char* title) {
  const auto until = std::chrono::steady_clock::now() + kDeadline;
  while (std::chrono::steady_clock::now() < until) {
    HWND found = FindWindowA(cls, title);
    if (found && IsWindowVisible(found)) return found;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return nullptr;
}

TEST(Win32UserInterfaceTest, ANoticeComesUpWithoutHoldingItsCallerAndGoesWhenClosed) {
  std::ostringstream errors;
  platform::win32::Win32UserInterface ui(&errors);
  const std::string caption = "17:09:07 Hestara(TM): Warning (163) " + std::to_string(GetCurrentProcessId());
  const std::uint32_t id = ui.ShowStyledNotice(caption, "Lamp C7 has blown", MB_ICONHAND);  // returns at once
  ASSERT_NE(id, 0u);
  EXPECT_NE(WaitForTopLevel("#32770", caption.c_str()), nullptr) << "the notice did not come up";
  EXPECT_EQ(errors.str(), "notice: " + caption + ": Lamp C7 has blown\n");
  ui.CloseNotice(id);
  EXPECT_EQ(FindWindowA("#32770", caption.c_str()), nullptr);
  ui.CloseNotice(id);  // a second close does nothing
}

class CommandWindow : public platform::IWindowHandler {
 public:
  explicit CommandWindow(platform::IWindowSystem& windows) : windows_(windows) {}
  std::vector<std::uint32_t> commands;
  std::uint32_t OnCopyData(platform::WindowHandle, std::uint32_t, std::span<const std::uint8_t>) override { return 0; }
  void OnCommand(std::uint32_t wParam, std::uint32_t) override {
    commands.push_back(wParam);
    windows_.Quit(0);
  }
  void OnTimer(std::uint32_t) override { windows_.Quit(1); }

 private:
  platform::IWindowSystem& windows_;
};

TEST(Win32UserInterfaceTest, TheChosenItemOfThePopupMenuReachesTheTrayWindowAsACommand) {
  auto windows = platform::MakeWindowSystem({});
  ASSERT_NE(windows, nullptr);
  CommandWindow handler(*windows);
  const platform::WindowHandle self = windows->OpenWindow("HestaraTestTray", "tray", handler);
  ASSERT_NE(self, 0u);
  platform::win32::Win32UserInterface ui;
  using Placement = platform::IUserInterface::PopupPlacement;
  EXPECT_FALSE(ui.ShowPopupMenu({}, 0, Placement::kLeftAlignedLeftButton));  // no tray window yet
  ui.SetTrayWindow(self, WM_APP + 5);
  // The user: the menu's window appears; Down selects the first item, Return chooses it.
  std::thread user([] {
    HWND menu = WaitForTopLevel("#32768", nullptr);
    if (!menu) return;
    PostMessageA(menu, WM_KEYDOWN, VK_DOWN, 0);
    PostMessageA(menu, WM_KEYDOWN, VK_RETURN, 0);
  });
  using Item = platform::IUserInterface::PopupItem;
  const Item items[] = {{32773, "&Launch Hestara(TM)"}, {32772, "&Help"}, {0, ""}, {32771, "&Exit"}};
  EXPECT_TRUE(ui.ShowPopupMenu(items, 32773, Placement::kLeftAlignedLeftButton));
  user.join();
  ASSERT_TRUE(windows->SetTimer(self, 99, 60000));
  EXPECT_EQ(windows->Run(), 0) << "no command came";
  EXPECT_EQ(handler.commands, std::vector<std::uint32_t>{32773});
  windows->DestroyWindow(self);
}

// The popup as the older bridge asks for it: at the cursor, its right edge
// there, Help the default, a separator before Close; read back from the
// menu's own window (#32768) while it is up, then closed with Escape.
TEST(Win32UserInterfaceTest, APopupRightAlignedAtTheCursorWithItsDefaultAndSeparator) {
  auto windows = platform::MakeWindowSystem({});
  ASSERT_NE(windows, nullptr);
  CommandWindow handler(*windows);
  const platform::WindowHandle self = windows->OpenWindow("HestaraTestTrayRight", "tray", handler);
  ASSERT_NE(self, 0u);
  platform::win32::Win32UserInterface ui;
  ui.SetTrayWindow(self, WM_COMMAND);
  ASSERT_TRUE(SetCursorPos(600, 400));
  POINT cursor{};
  GetCursorPos(&cursor);
  RECT shown{};
  int count = -1;
  UINT defaultId = 0;
  UINT separatorState = 0;
  std::thread user([&] {
    HWND menu = WaitForTopLevel("#32768", nullptr);
    if (!menu) return;
    GetWindowRect(menu, &shown);
    const auto hmenu = reinterpret_cast<HMENU>(SendMessageA(menu, 0x01E1 /* MN_GETHMENU */, 0, 0));
    if (hmenu) {
      count = GetMenuItemCount(hmenu);
      defaultId = GetMenuDefaultItem(hmenu, FALSE, 0);
      separatorState = GetMenuState(hmenu, 2, MF_BYPOSITION);
    }
    PostMessageA(menu, WM_KEYDOWN, VK_ESCAPE, 0);
  });
  using Item = platform::IUserInterface::PopupItem;
  const Item items[] = {{218, "Help"}, {217, "Launch Hestara"}, {0, ""}, {219, "Close"}};
  EXPECT_TRUE(ui.ShowPopupMenu(items, 218, platform::IUserInterface::PopupPlacement::kRightAlignedRightButton));
  user.join();
  EXPECT_EQ(count, 4);
  EXPECT_EQ(defaultId, 218u);
  EXPECT_TRUE(separatorState & MF_SEPARATOR);
  EXPECT_EQ(shown.right, cursor.x) << "not right-aligned at the cursor";
  EXPECT_LT(shown.left, cursor.x);
  EXPECT_TRUE(handler.commands.empty());  // Escape chose nothing
  windows->DestroyWindow(self);
}

// The tray icon's events reach the program's window as the callback message
// the program named (the older bridge: WM_COMMAND, wParam 216, the mouse
// message in lParam): the icon's window in the session's system tray (Wine
// draws each icon in a window of its own) is clicked with the right button,
// as the user does (SendInput at its place on the screen).
TEST(Win32UserInterfaceTest, TheTrayIconsEventsComeAsTheProgramsCallbackMessage) {
  auto windows = platform::MakeWindowSystem({});
  ASSERT_NE(windows, nullptr);
  struct Recorder : platform::IWindowHandler {
    platform::IWindowSystem* windows = nullptr;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> commands;
    std::uint32_t OnCopyData(platform::WindowHandle, std::uint32_t, std::span<const std::uint8_t>) override {
      return 0;
    }
    void OnCommand(std::uint32_t wParam, std::uint32_t lParam) override {
      commands.emplace_back(wParam, lParam);
      if (lParam == WM_RBUTTONUP) windows->Quit(0);
    }
    void OnTimer(std::uint32_t) override { windows->Quit(1); }
  } handler;
  handler.windows = windows.get();
  const platform::WindowHandle self = windows->OpenWindow("HestaraTestTrayEvents", "tray", handler);
  ASSERT_NE(self, 0u);
  platform::win32::Win32UserInterface ui;
  ui.SetTrayWindow(self, WM_COMMAND);
  ui.SetTrayIcon(3, "Hestara Communications");
  // The icon's window: in the standalone tray of a plain X display, or in
  // the task bar of a virtual desktop.
  HWND icon = nullptr;
  const auto until = std::chrono::steady_clock::now() + kDeadline;
  while (!icon && std::chrono::steady_clock::now() < until) {
    EnumWindows(
        [](HWND top, LPARAM found) -> BOOL {
          auto& out = *reinterpret_cast<HWND*>(found);
          for (const char* cls : {"__winex11_tray_icon", "__wine_tray_icon"}) {
            if (!out) out = FindWindowExA(top, nullptr, cls, nullptr);
          }
          return out ? FALSE : TRUE;
        },
        reinterpret_cast<LPARAM>(&icon));
    if (!icon) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_NE(icon, nullptr) << "the session's tray shows no icon window";
  RECT place{};
  ASSERT_TRUE(GetWindowRect(icon, &place));
  const int x = (place.left + place.right) / 2;
  const int y = (place.top + place.bottom) / 2;
  const int w = GetSystemMetrics(SM_CXSCREEN) - 1;
  const int h = GetSystemMetrics(SM_CYSCREEN) - 1;
  INPUT click[3] = {};
  for (INPUT& i : click) {
    i.type = INPUT_MOUSE;
    i.mi.dx = x * 65535 / w;
    i.mi.dy = y * 65535 / h;
  }
  click[0].mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
  click[1].mi.dwFlags = MOUSEEVENTF_RIGHTDOWN | MOUSEEVENTF_ABSOLUTE;
  click[2].mi.dwFlags = MOUSEEVENTF_RIGHTUP | MOUSEEVENTF_ABSOLUTE;
  ASSERT_EQ(SendInput(3, click, sizeof(INPUT)), 3u);
  ASSERT_TRUE(windows->SetTimer(self, 99, 60000));
  EXPECT_EQ(windows->Run(), 0) << "no tray event came as WM_COMMAND";
  // Every event with the icon's id; the pointer's move on the way, then the click.
  std::vector<std::uint32_t> buttons;
  for (const auto& [id, mouse] : handler.commands) {
    EXPECT_EQ(id, 216u);
    if (mouse != WM_MOUSEMOVE) buttons.push_back(mouse);
  }
  EXPECT_EQ(buttons, (std::vector<std::uint32_t>{WM_RBUTTONDOWN, WM_RBUTTONUP}));
  ui.RemoveTrayIcon();
  windows->DestroyWindow(self);
}

// The older bridge's notices: task-modal boxes on the calling thread, whose
// loop keeps serving its windows; a newer notice that comes meanwhile closes
// the open one, and each call returns once its box has gone.
TEST(Win32ModalNoticesTest, ANewerNoticeClosesTheOpenOneAndEachCallReturnsWhenItsBoxHasGone) {
  auto windows = platform::MakeWindowSystem({});
  ASSERT_NE(windows, nullptr);
  std::ostringstream errors;
  platform::win32::Win32ModalNotices boxes(&errors);
  const std::string first = "17:09:07 Hestara(TM): Warning (163) " + std::to_string(GetCurrentProcessId());
  const std::string second = "17:09:08 Hestara(TM): Warning (116) " + std::to_string(GetCurrentProcessId());
  std::vector<std::string> events;
  struct Timer : platform::IWindowHandler {
    std::function<void()> onTimer;
    std::uint32_t OnCopyData(platform::WindowHandle, std::uint32_t, std::span<const std::uint8_t>) override {
      return 0;
    }
    void OnTimer(std::uint32_t) override { onTimer(); }
  } handler;
  const platform::WindowHandle self = windows->OpenWindow("HestaraTestModal", "modal", handler);
  ASSERT_NE(self, 0u);
  handler.onTimer = [&] {
    // Runs under the first box: the loop is served while it is up.
    windows->KillTimer(self, 1);
    events.push_back("timer");
    boxes.CloseModalNotice(first);
    boxes.ShowModalNotice(second, "Battery", MB_ICONINFORMATION);
    events.push_back("second returned");
  };
  bool firstGoneUnderSecond = false;
  std::thread user([&] {
    HWND box = WaitForTopLevel("#32770", second.c_str());
    if (!box) return;
    const HWND old = FindWindowA("#32770", first.c_str());
    firstGoneUnderSecond = old == nullptr || !IsWindowVisible(old);
    PostMessageA(box, WM_COMMAND, IDOK, 0);  // the user dismisses the second
  });
  ASSERT_TRUE(windows->SetTimer(self, 1, 200));
  boxes.ShowModalNotice(first, "Lamp C7 has blown", MB_ICONHAND);
  events.push_back("first returned");
  user.join();
  EXPECT_TRUE(firstGoneUnderSecond) << "the first box stayed up under the second";
  EXPECT_EQ(events, (std::vector<std::string>{"timer", "second returned", "first returned"}));
  EXPECT_EQ(errors.str(), "notice: " + first + ": Lamp C7 has blown\nnotice: " + second + ": Battery\n");
  boxes.CloseModalNotice(first);  // none open: nothing happens
  windows->DestroyWindow(self);
}

}  // namespace
}  // namespace hestara::win32_tests
