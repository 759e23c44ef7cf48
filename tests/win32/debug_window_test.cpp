// Gantrel's debug output window on Windows, read back as the user sees it:
// the title, the list's lines (LB_GETCOUNT, LB_GETTEXT) as the program adds,
// removes and clears them, the buttons clicked (BM_CLICK), the close box and
// Esc reaching the program's handler on the window's own thread, and the
// window shown and hidden (IsWindowVisible) without taking the focus.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/win32_user_interface.h"
#include "platform/win32/win32_api.h"

namespace hestara::win32_tests {
namespace {

using platform::win32::Win32UserInterface;

std::vector<std::string> ListLines(HWND window) {
  std::vector<std::string> lines;
  HWND list = GetDlgItem(window, 203);
  if (!list) return lines;
  const LRESULT count = SendMessageA(list, LB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < count; ++i) {
    const LRESULT length = SendMessageA(list, LB_GETTEXTLEN, static_cast<WPARAM>(i), 0);
    std::string text(static_cast<std::size_t>(length < 0 ? 0 : length) + 1, '\0');
    SendMessageA(list, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text.data()));
    text.resize(std::char_traits<char>::length(text.c_str()));
    lines.push_back(text);
  }
  return lines;
}

std::string TextOf(HWND window) {
  char text[256] = {};
  GetWindowTextA(window, text, sizeof text);
  return text;
}

// Serves this thread's messages until the condition holds or a minute passes.
template <typename Condition>
bool PumpUntil(Condition done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageA(&message);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

TEST(Win32DebugWindowTest, TheListHoldsTheLinesTheProgramAddsRemovesAndClears) {
  Win32UserInterface ui;
  EXPECT_EQ(ui.DebugWindowHandle(), nullptr) << "made before it was needed";
  ui.DebugWindowLineAdded("Output Thread: Size of Queue = 3");
  HWND window = ui.DebugWindowHandle();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(TextOf(window), "Hestara(TM) Debug Output");
  EXPECT_FALSE(IsWindowVisible(window)) << "lines reach the list while it is hidden";
  ui.DebugWindowLineAdded("New command issued:");
  ui.DebugWindowLineAdded("A1 On");
  ui.DebugWindowLineAdded(" ");
  EXPECT_EQ(ListLines(window),
            (std::vector<std::string>{"Output Thread: Size of Queue = 3", "New command issued:", "A1 On", " "}));
  // Unsorted, and the newest line selected, so the list shows it.
  EXPECT_EQ(SendMessageA(GetDlgItem(window, 203), LB_GETCURSEL, 0, 0), 3);
  ui.DebugWindowFirstLineRemoved();
  ui.DebugWindowFirstLineRemoved();
  EXPECT_EQ(ListLines(window), (std::vector<std::string>{"A1 On", " "}));
  ui.DebugWindowCleared();
  EXPECT_TRUE(ListLines(window).empty());
  ui.DebugWindowFirstLineRemoved();  // nothing left to remove: nothing happens
  for (int i = 0; i < 10; ++i) ui.DebugWindowLineAdded("line " + std::to_string(i));
  const std::vector<std::string> lines = ListLines(window);
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_EQ(lines.front(), "line 0");
  EXPECT_EQ(lines.back(), "line 9");
  // A line as long as the log keeps (255 characters) comes back whole.
  ui.DebugWindowCleared();
  const std::string longest(255, 'x');
  ui.DebugWindowLineAdded(longest);
  EXPECT_EQ(ListLines(window), std::vector<std::string>{longest});
}

TEST(Win32DebugWindowTest, ShownAndHiddenAsTheProgramSaysWithoutTakingTheFocus) {
  Win32UserInterface ui;
  ui.SetDebugWindowShown(false);  // hiding a window never made makes none
  EXPECT_EQ(ui.DebugWindowHandle(), nullptr);
  EXPECT_FALSE(ui.DebugWindowShown());
  ui.SetDebugWindowShown(true);
  HWND window = ui.DebugWindowHandle();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(IsWindowVisible(window));
  EXPECT_TRUE(ui.DebugWindowShown());
  EXPECT_NE(GetActiveWindow(), window) << "showing the log took the focus";
  ui.SetDebugWindowShown(false);
  EXPECT_FALSE(IsWindowVisible(window));
  EXPECT_FALSE(ui.DebugWindowShown());
  ui.SetDebugWindowShown(true);
  EXPECT_TRUE(IsWindowVisible(window));
  EXPECT_EQ(ui.DebugWindowHandle(), window) << "a second window was made";
}

struct ButtonCase {
  const char* what;
  int expected;
  // The user's action on the window.
  void (*press)(HWND window);
};

const ButtonCase kButtonCases[] = {
    {"OK clicked", 1, [](HWND w) { PostMessageA(GetDlgItem(w, 1), BM_CLICK, 0, 0); }},
    {"Clear Log Window clicked", 3, [](HWND w) { PostMessageA(GetDlgItem(w, 3), BM_CLICK, 0, 0); }},
    {"the close box", 2, [](HWND w) { PostMessageA(w, WM_CLOSE, 0, 0); }},
    {"Esc in the list", 2, [](HWND w) { PostMessageA(GetDlgItem(w, 203), WM_KEYDOWN, VK_ESCAPE, 0); }},
    {"Return in the list", 1, [](HWND w) { PostMessageA(GetDlgItem(w, 203), WM_KEYDOWN, VK_RETURN, 0); }},
};

TEST(Win32DebugWindowTest, EachButtonReachesTheProgramOnTheWindowsThread) {
  for (const ButtonCase& c : kButtonCases) {
    SCOPED_TRACE(c.what);
    Win32UserInterface ui;
    std::vector<int> pressed;
    DWORD thread = 0;
    ui.SetDebugWindowButtons([&](int id) {
      pressed.push_back(id);
      thread = GetCurrentThreadId();
    });
    ui.SetDebugWindowShown(true);
    HWND window = ui.DebugWindowHandle();
    ASSERT_NE(window, nullptr);
    // Pressed from another thread, as a user's click arrives.
    std::thread user([&] { c.press(window); });
    user.join();
    ASSERT_TRUE(PumpUntil([&] { return !pressed.empty(); })) << "the button never reached the program";
    EXPECT_EQ(pressed, std::vector<int>{c.expected});
    EXPECT_EQ(thread, GetCurrentThreadId());
    // The program decides: the window stays as it was until told otherwise.
    EXPECT_TRUE(IsWindowVisible(window));
    EXPECT_NE(FindWindowA(platform::win32::kDebugWindowClass, "Hestara(TM) Debug Output"), nullptr)
        << "the close box destroyed the window";
  }
}

TEST(Win32DebugWindowTest, WithoutAHandlerOkAndCancelHideTheWindowAndClearDoesNot) {
  Win32UserInterface ui;
  ui.SetDebugWindowButtons([](int) {});
  ui.SetDebugWindowButtons({});  // the program's log has gone
  ui.SetDebugWindowShown(true);
  HWND window = ui.DebugWindowHandle();
  ASSERT_NE(window, nullptr);
  SendMessageA(GetDlgItem(window, 3), BM_CLICK, 0, 0);
  PumpUntil([] { return true; });
  EXPECT_TRUE(IsWindowVisible(window));
  SendMessageA(GetDlgItem(window, 1), BM_CLICK, 0, 0);
  EXPECT_TRUE(PumpUntil([&] { return !IsWindowVisible(window); }));
}

TEST(Win32DebugWindowTest, AHandlerThatHidesTheWindowAsTheProgramDoesLeavesItHidden) {
  Win32UserInterface ui;
  ui.SetDebugWindowButtons([&](int id) {
    if (id == 1 || id == 2) ui.SetDebugWindowShown(false);  // re-entered from the button's own message
  });
  ui.SetDebugWindowShown(true);
  HWND window = ui.DebugWindowHandle();
  ASSERT_NE(window, nullptr);
  SendMessageA(GetDlgItem(window, 1), BM_CLICK, 0, 0);
  EXPECT_TRUE(PumpUntil([&] { return !IsWindowVisible(window); }));
  EXPECT_FALSE(ui.DebugWindowShown());
}

}  // namespace
}  // namespace hestara::win32_tests
