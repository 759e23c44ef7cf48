// The user interface on Windows: a notice comes up without holding up its
// caller and goes when it is closed; the tray's popup menu sends the chosen
// command to the tray window.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform_factory.h"
#include "platform/win32/user_interface.h"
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
  EXPECT_FALSE(ui.ShowPopupMenu({}, 0));  // no tray window yet
  ui.SetTrayWindow(self);
  // The user: the menu's window appears; Down selects the first item, Return chooses it.
  std::thread user([] {
    HWND menu = WaitForTopLevel("#32768", nullptr);
    if (!menu) return;
    PostMessageA(menu, WM_KEYDOWN, VK_DOWN, 0);
    PostMessageA(menu, WM_KEYDOWN, VK_RETURN, 0);
  });
  using Item = platform::IUserInterface::PopupItem;
  const Item items[] = {{32773, "&Launch Hestara(TM)"}, {32772, "&Help"}, {0, ""}, {32771, "&Exit"}};
  EXPECT_TRUE(ui.ShowPopupMenu(items, 32773));
  user.join();
  ASSERT_TRUE(windows->SetTimer(self, 99, 60000));
  EXPECT_EQ(windows->Run(), 0) << "no command came";
  EXPECT_EQ(handler.commands, std::vector<std::uint32_t>{32773});
  windows->DestroyWindow(self);
}

}  // namespace
}  // namespace hestara::win32_tests
