// The bridge window's start-up, close, timers, tray and menu commands.
#include "gantrel/program/msg_interface.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "tests/gantrel/program/program_fakes.h"

namespace gantrel::program_testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The bridge is made by the test body and not by a SetUp, so a test can first change the settings,
// the factory or the windows that Create will meet.
class StartTest : public ::testing::Test, public BridgeFixture {
 protected:
  // Returns the result of Create, and the bridge stays in the fixture for later checks. Tests that
  // need a factory of their own build the bridge themselves.
  StartResult Start() {
    bridge = std::make_unique<CMsgInterface>(platform, strings, factory);
    return bridge->Create();
  }
  std::unique_ptr<CMsgInterface> bridge;
};

// The exact journal fixes the order of the start: ports are probed before the parts are made, the
// port is opened when all four parts exist, and the request to the interface is queued last. Index
// 3 becomes COM3, and the log's path is the working directory followed by "comms.log".
TEST_F(StartTest, InitialisesInOrderAndAsksTheInterfaceForItsStatus) {
  SetComIndex(settings, 3);
  settings.SetDefault("Software\\Zorv\\Hestara(TM)\\WorkingDirectory", "/data/");
  EXPECT_EQ(Start(), StartResult::kRunning);
  EXPECT_THAT(journal, ElementsAre("ProbePorts", "CreateStatusStore", "CreateCommsLog /data/comms.log", "CreateLink",
                                   "CreateLanguage", "OpenPort COM3 window", "Start ZAVEZERAR.EXE (hidden)",
                                   "UpdateStatusFile", "Queue cmd=7 data=8B"));
  EXPECT_EQ(bridge->ConfiguredPort(), 3);
  // Reading the two start-up integers creates them with their defaults.
  EXPECT_EQ(settings.GetDefault("Software\\Zorv\\Hestara(TM)\\ReflectionMode"), "0");
  EXPECT_EQ(settings.GetDefault("Software\\Zorv\\Hestara(TM)\\Status"), "0");
}

// With no index stored the start uses 2, which the default port table contains, so the port is
// really opened.
TEST_F(StartTest, MissingComIndexFallsBackToPortTwo) {
  EXPECT_EQ(Start(), StartResult::kRunning);
  EXPECT_THAT(journal, ::testing::Contains("OpenPort COM2 window"));
  EXPECT_EQ(bridge->ConfiguredPort(), 2);
}

TEST_F(StartTest, WithoutAValidPortTheBridgeKeepsServingClients) {
  // The fallback number 2 now fails the table's check, so no port is opened, no helper program
  // started and nothing queued. The result is still not a failure, because clients can register
  // without a port.
  factory.ports.present = {1};  // COM2 absent, "COM_Index" missing
  EXPECT_EQ(Start(), StartResult::kRunningWithoutPort);
  EXPECT_FALSE(StartFailed(StartResult::kRunningWithoutPort));
  EXPECT_THAT(Boxes(ui), ElementsAre("ERROR: Invalid COM port selected"));
  for (const auto& line : journal) {
    EXPECT_EQ(line.find("OpenPort"), std::string::npos) << line;
    EXPECT_EQ(line.find("Queue"), std::string::npos) << line;
    EXPECT_EQ(line.find("Start"), std::string::npos) << line;
  }
  // The saved table is loaded all the same, so that closing does not write an empty one.
  EXPECT_THAT(journal, ::testing::Contains("UpdateStatusFile"));
  // Code 1 registers the sending window. The handle then shows up in the chain, the proof that
  // clients are served.
  const CopyDataRecord reg{1, 0, nullptr};
  EXPECT_EQ(bridge->ProcessWM_COPYDATA(0x77, &reg), 0u);
  EXPECT_THAT(bridge->Messages().Chain(), ElementsAre(0x77u));
}

TEST_F(StartTest, InvalidComIndexKeepsTheNumberAsConfiguredPort) {
  // Port 7 can be opened in the serial fake but is missing from the table, so the start runs
  // without a port. The configured number is kept as stored, with no fallback to 2.
  SetComIndex(settings, 7);
  EXPECT_EQ(Start(), StartResult::kRunningWithoutPort);
  EXPECT_EQ(bridge->ConfiguredPort(), 7);
}

// A port that passes the table but fails to open ends the start, unlike an invalid port number,
// which leaves the bridge running. The helper program must not have been started by then.
TEST_F(StartTest, APortThatCannotBeOpenedEndsTheStart) {
  // The link's open fails.
  struct FailingFactory : JournalFactory {
    using JournalFactory::JournalFactory;
    std::unique_ptr<IBridgeLink> CreateLink(const BridgeWindow& b) override {
      auto link = JournalFactory::CreateLink(b);
      // The base class has just stored the new link in its member. The prefix is needed because
      // the local variable of the same name hides that member.
      this->link->openResult = -1;
      return link;
    }
  } failing(journal);
  bridge = std::make_unique<CMsgInterface>(platform, strings, failing);
  const StartResult result = bridge->Create();
  EXPECT_EQ(result, StartResult::kPortFailed);
  EXPECT_TRUE(StartFailed(result));
  EXPECT_THAT(programs.startedLines(), IsEmpty());
  // The failing factory is local to this test while the bridge belongs to the fixture, so the
  // bridge is destroyed here, before the factory it was given goes away.
  bridge.reset();
}

TEST_F(StartTest, OutOfMemoryEndsTheStart) {
  // The factory then returns a null link, which the bridge reports as lack of memory. The port
  // must not be opened after that.
  factory.failLink = true;
  EXPECT_EQ(Start(), StartResult::kOutOfMemory);
  EXPECT_THAT(Boxes(ui), ElementsAre("Failed to Init: Out of Memory"));
  EXPECT_THAT(journal, ::testing::Not(::testing::Contains(::testing::HasSubstr("OpenPort"))));
}

TEST_F(StartTest, NoWindowNoStart) {
  // The window comes before everything else: when it cannot be opened, not even the port probe is
  // journalled.
  windows.refuseOpen = true;
  EXPECT_EQ(Start(), StartResult::kNoWindow);
  EXPECT_THAT(journal, IsEmpty());
}

TEST_F(StartTest, AnnounceTellsTheGuiBeforeTheTrayIconIsShown) {
  // The GUI's window has to exist before the announcement, as the command is sent to that window.
  windows.AddWindow("ZorvGUIClass", "Hestara");
  ASSERT_EQ(Start(), StartResult::kRunning);
  journal.clear();
  bridge->AnnounceStart();
  // Command 197 carries 1 when the bridge starts and 0 when it closes. Both lines land in the same
  // journal, the first from the windows fake and the second from the user interface fake, so their
  // order can be checked.
  EXPECT_THAT(journal, ElementsAre("SendCommand 197 1", "Tray 3"));
  EXPECT_EQ(ui.trayTip(), "Hestara(TM) Communications Bridge   www.hestara-home.example");
  bridge->Shutdown();
  EXPECT_EQ(ui.TrayIcon(), 0);
  EXPECT_FALSE(windows.Exists(bridge->Window()));
}

// Starts on COM2 and announces the start, which puts up the idle tray icon, then empties the
// records so that a test sees just its own calls. No GUI window exists unless the test adds one.
class RunningBridgeTest : public StartTest {
 protected:
  void SetUp() override {
    SetComIndex(settings, 2);
    ASSERT_EQ(Start(), StartResult::kRunning);
    bridge->AnnounceStart();
    journal.clear();
    programs.ClearStarted();
    windows.ClearSent();
  }
};

// The second OnClose must do nothing: one command with 0, one write of the table and one quit call
// in total. The command is sent and not posted, and it goes out before the table is written.
TEST_F(RunningBridgeTest, CloseTellsTheGuiOnceWritesTheFileOnceAndQuits) {
  const WindowHandle gui = windows.AddWindow("ZorvGUIClass", "Hestara");
  bridge->OnClose();
  bridge->OnClose();
  EXPECT_THAT(journal, ElementsAre("SendCommand 197 0", "TransferStatusToFile"));
  const auto commands = windows.Commands();
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].to, gui);
  EXPECT_TRUE(commands[0].sent);
  EXPECT_EQ(windows.QuitCalls(), 1);
  EXPECT_TRUE(bridge->Closing());
}

TEST_F(RunningBridgeTest, ExitSavesTheTableAndQuitsWithoutTellingTheGui) {
  windows.AddWindow("ZorvGUIClass", "Hestara");
  // The menu's Exit takes a shorter way than OnClose: the table is written, but no command 197
  // reaches the GUI even though its window exists.
  bridge->OnCommand(kMenuExit, 0);
  EXPECT_EQ(windows.QuitCalls(), 1);
  EXPECT_THAT(journal, ElementsAre("TransferStatusToFile"));
  EXPECT_TRUE(windows.Commands().empty());
}

TEST_F(RunningBridgeTest, MenuCommands) {
  bridge->OnCommand(kMenuLaunch, 0);
  EXPECT_THAT(programs.startedLines(), ElementsAre("Hestara.exe"));
  // The title is empty here, so the running GUI is recognised by its window class.
  windows.AddWindow("ZorvGUIClass", "");
  bridge->OnCommand(kMenuLaunch, 0);  // the GUI runs: nothing started
  EXPECT_EQ(programs.startedLines().size(), 1u);
  bridge->OnCommand(kMenuHelp, 0);
  EXPECT_THAT(programs.help(), ElementsAre("HSHelp.hlp"));
  bridge->OnCommand(kMenuCommsLog, 0);
  EXPECT_THAT(journal, ::testing::Contains("ToggleDebugWindow"));
  // A nonzero notification code is not a menu command.
  bridge->OnCommand(kMenuExit | 0x10000u, 0);
  EXPECT_EQ(windows.QuitCalls(), 0);
}

TEST_F(RunningBridgeTest, TimeChangeSendsTheClockThenLogs) {
  bridge->OnTimeChange();
  // The order matters: the clock is downloaded first and the log entry follows.
  EXPECT_THAT(journal, ElementsAre("DownloadClock 0,0,0", "Log 4123"));
}

TEST_F(RunningBridgeTest, QueuedLineMessageFlushesOneLineAndTimerTwoTicksTheImpulses) {
  // One queued message leads to one FlushOutput, and one tick of the impulse timer to one
  // ResetImpulse.
  bridge->OnAppMessage(kMsgFlushOutput, 0, 0);
  bridge->OnTimer(kTimerImpulse);
  EXPECT_THAT(journal, ElementsAre("FlushOutput", "ResetImpulse"));
}

TEST_F(RunningBridgeTest, TrayCallbackOnlyForItsIcon) {
  // 217 is not the bridge's icon id, so the click is ignored although message and button are
  // right.
  bridge->OnAppMessage(kMsgTrayCallback, 217, kLeftButtonUp);
  EXPECT_THAT(programs.folders(), IsEmpty());
  // With no working directory stored, a left click opens the current folder; once one is stored,
  // the next click uses it without a restart.
  bridge->OnAppMessage(kMsgTrayCallback, kTrayIconUid, kLeftButtonUp);
  EXPECT_THAT(programs.folders(), ElementsAre("."));
  EXPECT_THAT(programs.startedLines(), IsEmpty());  // no program of one platform named by the bridge
  settings.SetDefault("Software\\Zorv\\Hestara(TM)\\WorkingDirectory", "/data/hestara/");
  bridge->OnAppMessage(kMsgTrayCallback, kTrayIconUid, kLeftButtonUp);
  EXPECT_THAT(programs.folders(), ElementsAre(".", "/data/hestara/"));
  // Settings that others can write do not choose what the opener is run on.
  settings.othersCanWrite = "other users can write it (mode 0666)";
  bridge->OnAppMessage(kMsgTrayCallback, kTrayIconUid, kLeftButtonUp);
  EXPECT_THAT(programs.folders(), ElementsAre(".", "/data/hestara/", "."));
}

TEST_F(RunningBridgeTest, ARightClickShowsThePopupLeftAlignedOrNothingWithoutPopups) {
  EXPECT_EQ(ui.trayCallback(), kMsgTrayCallback);  // the icon's events come as WM_APP + 5
  using Placement = hestara::platform::IUserInterface::PopupPlacement;
  ui.popups = true;
  bridge->OnAppMessage(kMsgTrayCallback, kTrayIconUid, kRightButtonUp);
  // The count is asserted before the first popup is read, so a missing popup ends the test instead
  // of reading past an empty list.
  ASSERT_EQ(ui.shownPopups().size(), 1u);
  EXPECT_EQ(ui.shownPopups()[0].defaultId, kMenuLaunch);
  EXPECT_EQ(ui.shownPopups()[0].placement, Placement::kLeftAlignedLeftButton);
  EXPECT_EQ(ui.shownPopups()[0].items.size(), 5u);  // four items and the separator before Exit
  // Without popup menus (Linux) nothing is shown: no notice listing the ids.
  ui.popups = false;
  // Notices are counted before and after, so any shown earlier do not matter.
  const auto notices = ui.allNotices().size();
  bridge->OnAppMessage(kMsgTrayCallback, kTrayIconUid, kRightButtonUp);
  EXPECT_EQ(ui.allNotices().size(), notices);
}

TEST_F(RunningBridgeTest, ActivityFromTheLinkThreadsReachesTheTrayOnTheMainThread) {
  std::thread reader([&] { bridge->Tray().ShowActivity(kTrayReceiving); });
  // Joining first makes sure the activity has been posted. An idle icon on the next line then
  // proves that the other thread did not change the tray itself.
  reader.join();
  EXPECT_EQ(ui.TrayIcon(), kTrayIdle);  // nothing changes until the main loop runs it
  windows.RunPosted();
  EXPECT_EQ(ui.TrayIcon(), kTrayReceiving);
  EXPECT_EQ(windows.TimerPeriod(bridge->Window(), kTrayTimerId), kTrayTimerMs);

  // The same activity again restarts the 300 ms; another one replaces the icon.
  bridge->Tray().ShowActivity(kTrayReceiving);
  windows.RunPosted();
  // Two starts: one for the first activity and one for its repetition, although the icon stayed
  // the same.
  EXPECT_EQ(windows.TimerStarts(), 2);
  bridge->Tray().ShowActivity(kTrayTransmitting);
  windows.RunPosted();
  EXPECT_EQ(ui.TrayIcon(), kTrayTransmitting);

  // Timer 2 leaves the tray timer running; timer 12 brings the idle icon back.
  bridge->OnTimer(kTimerImpulse);
  EXPECT_TRUE(bridge->Tray().TimerRunning());
  bridge->OnTimer(kTrayTimerId);
  EXPECT_EQ(ui.TrayIcon(), kTrayIdle);
  EXPECT_FALSE(bridge->Tray().TimerRunning());
  EXPECT_FALSE(windows.TimerPeriod(bridge->Window(), kTrayTimerId).has_value());
}

TEST_F(RunningBridgeTest, UnknownIconsLeaveTheTrayAlone) {
  // An unknown id returns 0 and keeps the icon that is shown.
  EXPECT_EQ(bridge->Tray().Tray(999), 0);
  EXPECT_EQ(ui.TrayIcon(), kTrayIdle);
}

}  // namespace
}  // namespace gantrel::program_testing

namespace gantrel::program_testing {
namespace {
// The tray icon is built here without a bridge. The tip has 80 characters and the first 63 are
// kept.
TEST(TrayIcon, TipIsCutTo63Characters) {
  FakeWindows windows;
  FakeUi ui;
  CTrayIcon tray(windows, ui, 0, std::string(80, 't'));
  tray.Tray(kTrayIdle);
  EXPECT_EQ(ui.trayTip(), std::string(63, 't'));
  EXPECT_FALSE(tray.TimerRunning());  // the idle icon starts no timer
}
}  // namespace
}  // namespace gantrel::program_testing

namespace gantrel::program_testing {
namespace {
// Running out of memory may show as an exception and not as a null part. Both must end in the same
// result and the same box, so the exception may not leave Create.
TEST_F(StartTest, APartThatCannotBeMadeEndsTheStartWithOutOfMemory) {
  struct ThrowingFactory : JournalFactory {
    using JournalFactory::JournalFactory;
    std::unique_ptr<IBridgeLink> CreateLink(const BridgeWindow&) override { throw std::bad_alloc(); }
  } throwing(journal);
  bridge = std::make_unique<CMsgInterface>(platform, strings, throwing);
  EXPECT_EQ(bridge->Create(), StartResult::kOutOfMemory);
  EXPECT_THAT(Boxes(ui), ElementsAre("Failed to Init: Out of Memory"));
  // As with the failing factory above, the bridge must go before the local factory does.
  bridge.reset();
}
}  // namespace
}  // namespace gantrel::program_testing
