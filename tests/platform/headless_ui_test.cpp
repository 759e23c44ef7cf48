/*
 * Checks the user interface that has no screen: boxes and notices become text lines on a stream
 * the test supplies, while the boxes shown, the notices still open, the tray icon and the debug
 * window flag can be read back. The second test builds the whole set of platform services over a
 * temporary settings file and shows that a port mapping written through the settings is what the
 * serial service answers with.
 */
#include "platform/posix/headless_ui.h"
#include "platform/platform_factory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include <stdlib.h>

namespace hestara::platform::posix {
namespace {

TEST(HeadlessUserInterface, WritesEachBoxAndNoticeAsOneLineAndKeepsTheState) {
  std::ostringstream err;
  HeadlessUserInterface ui(&err);
  ui.ShowMessageBox("ERROR", "Unable to get Com port!  Please ensure your designated Com Port is available.");
  // The line break inside the text is written as a backslash and an n, so that one notice stays
  // one line.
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

TEST(PlatformServices, ShareOneSettingsFileAndOneErrorStream) {
  char templ[] = "/tmp/hestara-services-XXXXXX";
  ASSERT_NE(::mkdtemp(templ), nullptr);
  const std::string file = std::string(templ) + "/settings.reg";
  std::ostringstream err;
  {
    PlatformServices services = MakePlatformServices(file, &err);
    EXPECT_EQ(services.settings->Location(), file);
    // Written after the services were made: the serial side must see it on its next call.
    services.settings->SetString(kPortsKey, "COM5", "/dev/ttyACM0");
    EXPECT_EQ(services.serial->DevicePathFor(5), "/dev/ttyACM0");
    services.ui->ShowMessageBox("ERROR", "Invalid COM port selected");
  }
  EXPECT_EQ(err.str(), "notice: ERROR: Invalid COM port selected\n");
  std::filesystem::remove_all(templ);
}

}  // namespace
}  // namespace hestara::platform::posix
