// The older bridge's start: the second start's hand-over, the run until the
// quit message with the GUI told, and the remembered window position.
#include "brevlin/program/win_main.h"
#include "tests/brevlin/program/main_window_fixture.h"

namespace brevlin::testing {
namespace {

using Kind = hestara::fakes::FakeWindowSystem::Kind;

class WinMainTest : public MainWindowFixture {
 protected:
  int Run(std::string text) {
    StartUpOptions options;
    options.commandText = std::move(text);
    return WinMain(platform, devices, options, {dialogs, textWindows, ui, placement, ui, ui});
  }
};

TEST_F(WinMainTest, SecondStartHandsItsTextOverAndEnds) {
  const auto running = windows.AddPeer("ZorvClass", "Hestara(TM) Communications II");
  windows.peerReply = 1;
  EXPECT_EQ(Run("A1 On"), 0);
  const auto sent = windows.CopyData();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].to, running);
  EXPECT_EQ(sent[0].code, 3u);
  EXPECT_EQ(sent[0].data, (Bytes{'A', '1', ' ', 'O', 'n', 0}));
  EXPECT_NE(sent[0].from, 0u);
  // No bridge of its own: no device, no tray, no second endpoint left.
  EXPECT_TRUE(devices.opens.empty());
  EXPECT_TRUE(ui.trayHistory().empty());
  EXPECT_FALSE(windows.Exists(sent[0].from));
}

TEST_F(WinMainTest, SecondStartWithoutTextEndsAtOnce) {
  windows.AddPeer("ZorvClass", "Hestara(TM) Communications II");
  EXPECT_EQ(Run(""), 0);
  EXPECT_TRUE(windows.Messages().empty());
  EXPECT_TRUE(devices.opens.empty());
}

TEST_F(WinMainTest, FirstStartRunsUntilTheQuitMessageAndTellsTheGui) {
  const auto gui = windows.AddPeer("ZorvGUIClass", "Hestara");
  // Once the loop runs, a client closes the bridge.
  windows.Post([this] { windows.PostClose(windows.LookUpWindow("ZorvClass", "Hestara(TM) Communications II")); });
  EXPECT_EQ(Run("NO BANNER"), 0);
  const auto notices = windows.MessagesTo(gui);
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[0].kind, Kind::kPostedCommand);  // up
  EXPECT_EQ(notices[0].wParam, kNoticeBridgeState);
  EXPECT_EQ(notices[0].lParam, 1u);
  EXPECT_EQ(notices[1].kind, Kind::kSentCommand);  // closing, once
  EXPECT_EQ(notices[1].lParam, 0u);
  EXPECT_EQ(windows.LookUpWindow("ZorvClass", "Hestara(TM) Communications II"), 0u);
  EXPECT_EQ(devices.OpenHandles(), 0u);
  EXPECT_EQ(ui.TrayIcon(), 0);
}

TEST_F(WinMainTest, TheRemoteReceiverIsKnownByTheMakerOfTheSetting) {
  SetSetting("ReceiverMaker", "Acme Receivers");
  devices = {};  // no comms device: the remote receiver's notices count
  windows.Post([this] {
    const auto bridge = windows.LookUpWindow("ZorvClass", "Hestara(TM) Communications II");
    windows.PostWindowText(bridge, kMsgDeviceChange, kDeviceRemoveComplete, 0, "Zorv");  // another maker
    windows.PostWindowText(bridge, kMsgDeviceChange, kDeviceRemoveComplete, 0, "acme receivers");
    windows.PostWindowText(bridge, kMsgDeviceChange, kDeviceArrival, 0, "ACME RECEIVERS");
    windows.PostClose(bridge);
  });
  EXPECT_EQ(Run("NO BANNER"), 0);
  const std::string log = files.Content("Comms.log").value_or("");
  EXPECT_EQ(log.find("Config: Remote driver unloaded"), log.rfind("Config: Remote driver unloaded")) << log;
  EXPECT_LT(log.find("Config: Remote driver unloaded"), log.find("Config: Remote driver loaded")) << log;
}

TEST_F(WinMainTest, AHiddenStartWritesNoLogLines) {
  for (const char* text : {"NO BANNER", "HIDE"}) {
    SCOPED_TRACE(text);
    files.Put("Comms.log", "");
    windows.Post([this] { windows.PostClose(windows.LookUpWindow("ZorvClass", "Hestara(TM) Communications II")); });
    EXPECT_EQ(Run(text), 0);
    const std::string log = files.Content("Comms.log").value_or("");
    // Shown, the log has the queued status request; hidden, nothing at all.
    EXPECT_EQ(log.find("Queue: 8b") != std::string::npos, std::string(text) == "NO BANNER") << log;
    if (std::string(text) == "HIDE") {
      EXPECT_EQ(log, "");
    }
  }
}

struct PositionCase {
  const char* setting;
  hestara::platform::ScreenMetrics screen;
  WindowRect expected;
};

TEST(WindowPositionTest, ReadKeepsTheWindowOnTheScreen) {
  // W = width - 10, H = height + caption - 10.
  const PositionCase cases[] = {
      // 800 wide, 600 + 20 high: W 790, H 610. Moved left to end at 790, up to end at 610.
      {"900,700,400,300", {800, 600, 20}, {390, 310, 790, 610}},
      {"100,100,400,300", {800, 600, 20}, {100, 100, 500, 400}},
      // Edges held inside 5..W, 5..H.
      {"-50,-50,400,300", {800, 600, 20}, {5, 5, 350, 250}},
      {"0,0,2000,2000", {800, 600, 20}, {5, 5, 790, 610}},
      // Missing numbers read as 0; numbers beyond any screen stay defined.
      {"", {800, 600, 20}, {5, 5, 790, 610}},
      {"2147483647,2147483647,2147483647,2147483647", {800, 600, 20}, {5, 5, 790, 610}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    hestara::fakes::FakeSettings settings;
    const hestara::BrevlinStringTable strings;
    if (*c.setting) settings.SetDefault("Software\\Zorv\\Hestara(TM)\\Com32Position", c.setting);
    EXPECT_EQ(GetWindowPosition(settings, strings, c.screen), c.expected);
  }
}

TEST(WindowPositionTest, AnUnreadableRectangleIsReadAsTheDefault) {
  // Fewer than four numbers, or no width or height: the default 5,5,W,H
  // (and so a rectangle saved as "5,5,-5,-5" is mended at the next start).
  const hestara::platform::ScreenMetrics screen{800, 600, 20};
  const WindowRect fallback{5, 5, 790, 610};
  const struct {
    const char* setting;
    WindowRect expected;
  } cases[] = {
      {"abc", fallback},
      {"5,5,-5,-5", fallback},
      {"5,5,0,300", fallback},
      {"5,5,400", fallback},
      {"x,5,400,300", fallback},
      {"1,2,,3,4", fallback},  // the empty field uses up one of the four
      {"100,80,500,400", {100, 80, 600, 480}},
      {" +100, 80,500,400abc", {100, 80, 600, 480}},  // each field starts with a number
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    hestara::fakes::FakeSettings settings;
    const hestara::BrevlinStringTable strings;
    settings.SetDefault("Software\\Zorv\\Hestara(TM)\\Com32Position", c.setting);
    EXPECT_EQ(GetWindowPosition(settings, strings, screen), c.expected);
  }
}

TEST_F(WinMainTest, TheWindowComesUpWhereItWasLeftAndFollowsTheUser) {
  SetSetting("Com32Position", "100,80,500,400");
  Start();
  ASSERT_FALSE(placement.placed.empty());
  EXPECT_EQ(placement.placed.front().first, main);
  EXPECT_EQ(placement.placed.front().second, (WindowRect{100, 80, 600, 480}));
  // Moved, then sized: the rectangle follows; the close saves the last one.
  placement.rectangle = WindowRect{120, 90, 620, 490};
  Send(kMsgMove);
  EXPECT_EQ(window->rWindowPos(), (WindowRect{120, 90, 620, 490}));
  placement.rectangle = WindowRect{120, 90, 520, 390};
  Send(kMsgSize);
  window->ProcessClose();
  EXPECT_EQ(Setting("Com32Position"), "120,90,400,300");
}

TEST(WindowPositionTest, TheExampleKeepsItsSize) {
  const WindowRect r = PlaceWindow(900, 700, 400, 300, {800, 600, 20});
  EXPECT_EQ(r.left, 390);
  EXPECT_EQ(r.right, 790);
  EXPECT_EQ(r.Width(), 400);
  EXPECT_EQ(r.Height(), 300);
  EXPECT_EQ(r.bottom, 610);
}

TEST(WindowPositionTest, SaveHoldsTheEdgesOrSavesNothing) {
  const hestara::platform::ScreenMetrics screen{800, 600, 20};  // W 800, H 620
  const struct {
    WindowRect rect;
    std::optional<std::string> saved;
  } cases[] = {
      {{390, 310, 790, 610}, "390,310,400,300"},
      {{-20, -10, 300, 200}, "0,0,300,200"},
      {{700, 500, 1000, 900}, "700,500,100,120"},
      {{801, 10, 900, 100}, std::nullopt},
      {{10, 621, 100, 700}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SavedWindowPosition(c.rect, screen), c.saved);
  }
  hestara::fakes::FakeSettings settings;
  const hestara::BrevlinStringTable strings;
  SaveWindowPos(settings, strings, screen, {801, 10, 900, 100});
  EXPECT_FALSE(settings.GetDefault("Software\\Zorv\\Hestara(TM)\\Com32Position"));
  SaveWindowPos(settings, strings, screen, {390, 310, 790, 610});
  EXPECT_EQ(settings.GetDefault("Software\\Zorv\\Hestara(TM)\\Com32Position"), "390,310,400,300");
}

}  // namespace
}  // namespace brevlin::testing
