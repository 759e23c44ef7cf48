// The dialogs and the screen on Windows as far as they are built: every
// dialog closed at once with its line (a form cancelled, a banner shown),
// the screen's size from the system.
#include <gtest/gtest.h>

#include <sstream>

#include "platform/win32/dialogs.h"
#include "platform/win32/user_interface.h"
#include "platform/win32/win32_api.h"

namespace hestara::win32_tests {
namespace {

TEST(Win32DialogsTest, AFormIsCancelledAndABannerShownEachWithItsLine) {
  std::ostringstream errors;
  platform::win32::Win32Dialogs dialogs(&errors);
  platform::DialogRequest form;
  form.resource = "BRIGHTNESS";
  form.title = "Brightness";
  form.fields = {{101, "&Level"}};
  form.checkBoxId = 103;
  form.checked = true;
  platform::DialogAnswer answer{true, {"x"}, true};
  int answers = 0;
  dialogs.OpenDialog(0, form, [&](const platform::DialogAnswer& a) { answer = a, ++answers; });
  EXPECT_EQ(answers, 1);
  EXPECT_FALSE(answer.accepted);
  EXPECT_TRUE(answer.fields.empty());
  platform::DialogRequest banner;
  banner.resource = "1";
  banner.text = "Hestara(TM)\nCommunications";
  banner.closeAfterMs = 2000;
  platform::DialogAnswer shown;
  dialogs.OpenDialog(0, banner, [&](const platform::DialogAnswer& a) { shown = a, ++answers; });
  EXPECT_EQ(answers, 2);
  EXPECT_TRUE(shown.accepted);
  EXPECT_EQ(errors.str(),
            "dialog: Brightness: cancelled (no screen)\n"
            "dialog: banner: Hestara(TM)\\nCommunications\n");
}

TEST(Win32UserInterfaceTest, TheScreenIsTheSystemsLessTheTaskBar) {
  std::ostringstream errors;
  platform::win32::Win32UserInterface ui(&errors);
  const auto screen = ui.Screen();
  EXPECT_GT(screen.fullScreenWidth, 0);
  EXPECT_LE(screen.fullScreenWidth, GetSystemMetrics(SM_CXSCREEN));
  EXPECT_GT(screen.fullScreenHeight, 0);
  EXPECT_EQ(screen.captionHeight, GetSystemMetrics(SM_CYCAPTION));
  // With the caption it is at most the screen: a window of that size fits.
  EXPECT_LE(screen.fullScreenHeight + screen.captionHeight, GetSystemMetrics(SM_CYSCREEN));
}

}  // namespace
}  // namespace hestara::win32_tests
