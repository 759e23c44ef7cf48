#include "platform/posix/headless_ui.h"

#include <gtest/gtest.h>

#include <sstream>

namespace hestara::platform::posix {
namespace {

TEST(HeadlessUserInterface, WritesEachBoxAndNoticeAsOneLineAndKeepsTheState) {
  std::ostringstream err;
  HeadlessUserInterface ui(&err);
  ui.MessageBox("ERROR", "Unable to get Com port!  Please ensure your designated Com Port is available.");
  const auto first = ui.ShowNotice("17:09:07 Hestara(TM): Warning (116)", "Line one\r\nLine two");
  const auto second = ui.ShowNotice("caption", "text");
  EXPECT_NE(first, second);
  ui.CloseNotice(first);
  EXPECT_EQ(err.str(),
            "notice: ERROR: Unable to get Com port!  Please ensure your designated Com Port is available.\n"
            "notice: 17:09:07 Hestara(TM): Warning (116): Line one\\nLine two\n"
            "notice: caption: text\n");
  ASSERT_EQ(ui.MessageBoxes().size(), 1u);
  EXPECT_EQ(ui.MessageBoxes()[0].caption, "ERROR");
  const auto open = ui.OpenNotices();
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open.begin()->first, second);

  EXPECT_EQ(ui.TrayIcon(), 0);
  ui.SetTrayIcon(203, "tip");
  EXPECT_EQ(ui.TrayIcon(), 203);
  EXPECT_EQ(ui.TrayTip(), "tip");
  ui.RemoveTrayIcon();
  EXPECT_EQ(ui.TrayIcon(), 0);
  ui.SetDebugWindowShown(true);
  EXPECT_TRUE(ui.DebugWindowShown());
}

}  // namespace
}  // namespace hestara::platform::posix
