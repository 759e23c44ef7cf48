// The older bridge's main window: the initialisation in its order, the start
// texts, every message of WndProc with the gates of suspend and the driver's
// absence, and the close.
#include <algorithm>
#include <functional>

#include "hestara/formats/status_file.h"
#include "tests/brevlin/program/main_window_fixture.h"

namespace brevlin::testing {
namespace {

using hestara::platform::DialogRequest;

class MainWindowTest : public MainWindowFixture {};
// The driver's notification message in a row of the table.
constexpr std::uint32_t kNotification = 0;

TEST_F(MainWindowTest, InitialisationRunsInItsOrder) {
  SetSetting("WorkingDirectory", "/data/");
  SetSetting("ReflectionMode", "1");
  SetSetting("Status", "1");
  files.Put("/data/comms.log", "the last run's lines\r\n");
  Start("A1 On");

  const Journal expected = {
      "open " + kComms,                  // 2. the comms device
      "Tray 3",                          // 3.
      "ioctl 3",                         // 5. registered with the driver
      "ioctl 6",                         //    the block written with the model
      "dialog 1",                        // 7. the banner
      "start ZAVEZERAR.EXE (hidden)",    // 8.
      "GetScreenSize",                   // 10. after the old log is gone
      "UpdateStatusFile",                //
      "translate A1 On (1 queued)",      // 13. after the status request (12.)
      "LoadInstantMacro",                // 15.
  };
  EXPECT_EQ(journal, expected);
  // 1. the programs run in the working directory.
  ASSERT_EQ(programs.started().size(), 1u);
  EXPECT_EQ(programs.started()[0].workingDirectory, "/data/");
  // 5. the block carries the model; 6. and 14. the settings' flags.
  EXPECT_EQ(hestara::UnpackDriverData(devices.CallsWith(hestara::kIoctlWriteBlock).at(0).input)->bInterface,
            hestara::kModelRV22T);
  EXPECT_TRUE(window->queue().bReflectionMode);
  EXPECT_TRUE(window->queue().bAutoStatus);
  // 9. the queue held for 1500 ms; 12. the status request waits in it.
  EXPECT_EQ(windows.TimerPeriod(main, kHoldQueueTimer), std::optional<std::uint32_t>(kHoldQueueMs));
  EXPECT_FALSE(window->queue().bProcessQueue);
  EXPECT_EQ(Queued(), (std::vector<Bytes>{{0x8B}}));
  // 10. the last run's log is deleted; the table is saved when it changes.
  EXPECT_EQ(files.Content("/data/comms.log"), std::nullopt);
  EXPECT_EQ(windows.TimerPeriod(main, kStatusSaveTimer), std::optional<std::uint32_t>(kStatusSavePeriodMs));
  // 11. house A and unit 1 checked.
  EXPECT_EQ(window->CheckedHouseItem(), kMenuHouseA);
  EXPECT_EQ(window->CheckedUnitItem(), kMenuUnit1);
  EXPECT_EQ(window->bUnitCode(), kUnitCodeA1);
  // The window is the endpoint clients look for.
  EXPECT_EQ(windows.LookUpWindow("ZorvClass", "Hestara(TM) Communications II"), main);
}

TEST_F(MainWindowTest, StatusRequestByModel) {
  const struct {
    const char* model;
    std::vector<Bytes> queued;
  } cases[] = {{"RV22T", {{0x8B}}}, {"RP20T", {{0x6B}}}, {"RV20T", {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model);
    SetSetting("Interface", c.model);
    Start();
    EXPECT_EQ(Queued(), c.queued);
  }
}

TEST_F(MainWindowTest, StartTextsAndShowModes) {
  const struct {
    const char* text;
    int showMode;
    bool banner;
    bool shown;
    std::string translated;  // empty: nothing run
  } cases[] = {
      {"NO BANNER", 1, false, true, ""},
      {"no banner", 1, false, true, ""},
      {"HIDE", 1, true, false, "HIDE"},
      {"hide", 1, true, false, "hide"},
      {"", 1, true, true, ""},
      {"", 0, true, false, ""},
      // The whole text is run, however long.
      {"A1,A2,A3,A4,A5,A6,A7,A8,A9,A10,A11,A12,A13,A14,A15,A16 On", 1, true, true,
       "A1,A2,A3,A4,A5,A6,A7,A8,A9,A10,A11,A12,A13,A14,A15,A16 On"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.text + "\" mode " + std::to_string(c.showMode));
    journal.clear();
    dialogs.shown.clear();
    Start(c.text, c.showMode);
    EXPECT_EQ(dialogs.resources(), c.banner ? std::vector<std::string>{"1"} : std::vector<std::string>{});
    EXPECT_EQ(window->bShow(), c.shown);
    const std::string run = c.translated.empty() ? "" : "translate " + c.translated + " (1 queued)";
    EXPECT_EQ(std::count(journal.begin(), journal.end(), run), run.empty() ? 0 : 1);
    if (run.empty()) {
      EXPECT_TRUE(std::none_of(journal.begin(), journal.end(),
                               [](const std::string& j) { return j.rfind("translate", 0) == 0; }));
    }
  }
}

// One row per message: the set-up before it, the message, and what must
// follow.
struct MessageCase {
  const char* name;
  std::function<void(MainWindowRig&)> setUp;
  std::uint32_t message;
  std::uint32_t wParam;
  std::uint32_t lParam;
  std::string_view text;
  std::uint32_t result;
  std::function<void(MainWindowRig&)> check;
};

void Suspend(MainWindowRig& t) { t.Send(kMsgPower, kPowerSuspendRequest); }
// The driver absent: no comms device, and the remote receiver removed.
void DriverAbsent(MainWindowRig& t) {
  t.window->link().CloseCommsDevice();
  t.Send(kMsgDeviceChange, kDeviceRemoveComplete, 0, "Zorv");
  ASSERT_FALSE(t.window->link().bPresent());
}
void Nothing(MainWindowRig&) {}
// Whether the journal holds the entry since the row's message.
bool HasSince(const MainWindowRig& t, std::string_view entry) {
  const auto mark = std::find(t.journal.begin(), t.journal.end(), "--");
  return std::find(mark, t.journal.end(), entry) != t.journal.end();
}

TEST_F(MainWindowTest, EveryMessageOfWndProc) {
  const MessageCase cases[] = {
      {"impulse timer runs even while suspended", Suspend, kMsgTimer, kImpulseTimer, 0, {}, 0,
       [](MainWindowRig& t) { EXPECT_TRUE(HasSince(t, "ResetImpulse")); }},
      {"hold timer releases the queue", Nothing, kMsgTimer, kHoldQueueTimer, 0, {}, 0,
       [](MainWindowRig& t) {
         EXPECT_TRUE(t.window->queue().bProcessQueue);
         EXPECT_FALSE(t.windows.TimerPeriod(t.main, kHoldQueueTimer));
         EXPECT_EQ(t.window->queue().ddData().bReceivedFlags, hestara::kRxStatusRequested);
       }},
      {"hold timer waits while suspended", Suspend, kMsgTimer, kHoldQueueTimer, 0, {}, 0,
       [](MainWindowRig& t) { EXPECT_FALSE(t.window->queue().bProcessQueue); }},
      {"hold timer waits while the driver is absent", DriverAbsent, kMsgTimer, kHoldQueueTimer, 0, {}, 0,
       [](MainWindowRig& t) { EXPECT_FALSE(t.window->queue().bProcessQueue); }},
      {"receive timer: time-out icon, then the retry",
       [](MainWindowRig& t) { t.Send(kMsgTimer, kHoldQueueTimer); }, kMsgTimer, kRxTimer, 0, {}, 0,
       [](MainWindowRig& t) {
         EXPECT_TRUE(HasSince(t, "Tray 6"));
         EXPECT_EQ(t.window->queue().bRetry(), 1);
       }},
      {"receive timer waits while suspended",
       [](MainWindowRig& t) {
         t.Send(kMsgTimer, kHoldQueueTimer);
         Suspend(t);
       },
       kMsgTimer, kRxTimer, 0, {}, 0, [](MainWindowRig& t) { EXPECT_EQ(t.window->queue().bRetry(), 0); }},
      {"writer timer hands the bytes to the driver", [](MainWindowRig& t) { t.Send(kMsgTimer, kHoldQueueTimer); },
       kMsgTimer, kTxTimer, 0, {}, 0,
       [](MainWindowRig& t) {
         ASSERT_EQ(t.devices.CallsWith(hestara::kIoctlSendBytes).size(), 1u);
         EXPECT_EQ(t.devices.CallsWith(hestara::kIoctlSendBytes)[0].input, Bytes{0x8B});
         EXPECT_TRUE(HasSince(t, "Tray 4"));
       }},
      {"writer timer waits while the driver is absent",
       [](MainWindowRig& t) {
         t.window->queue().QueueTxMessage(Bytes{0x00});
         DriverAbsent(t);
       },
       kMsgTimer, kTxTimer, 0, {}, 0,
       [](MainWindowRig& t) { EXPECT_TRUE(t.devices.CallsWith(hestara::kIoctlSendBytes).empty()); }},
      {"re-registration timer registers and stops",
       [](MainWindowRig& t) {
         t.devices.Refuse(kComms, hestara::kIoctlRegister);
         t.window->queue().QueueTxMessage(Bytes{0x00});
         t.Send(kMsgTimer, kTxTimer);  // the refused registration loses the driver: timer 11
         ASSERT_TRUE(t.windows.TimerPeriod(t.main, kVxDDetectTimer));
         t.devices.Refuse(kComms, hestara::kIoctlRegister, false);
       },
       kMsgTimer, kVxDDetectTimer, 0, {}, 0,
       [](MainWindowRig& t) {
         EXPECT_FALSE(t.window->link().ReregistrationRunning());
         EXPECT_FALSE(t.windows.TimerPeriod(t.main, kVxDDetectTimer));
       }},
      {"tray timer: idle again, stopped", [](MainWindowRig& t) { t.window->tray().Tray(kTrayReceive); }, kMsgTimer,
       kTrayTimer, 0, {}, 0,
       [](MainWindowRig& t) {
         EXPECT_TRUE(HasSince(t, "Tray 3"));
         EXPECT_FALSE(t.windows.TimerPeriod(t.main, kTrayTimer));
       }},
      {"status timer advises and stops", [](MainWindowRig& t) { t.windows.SetTimer(t.main, kStatusTimer, 500); },
       kMsgTimer, kStatusTimer, 0, {}, 0,
       [](MainWindowRig& t) {
         EXPECT_TRUE(HasSince(t, "AdviseWindows"));
         EXPECT_FALSE(t.windows.TimerPeriod(t.main, kStatusTimer));
       }},
      {"status timer waits while suspended", Suspend, kMsgTimer, kStatusTimer, 0, {}, 0,
       [](MainWindowRig& t) { EXPECT_FALSE(HasSince(t, "AdviseWindows")); }},
      {"the driver's notification reads the block", Nothing, kNotification, 1, 0, {}, 0,
       [](MainWindowRig& t) { EXPECT_EQ(t.devices.CallsWith(hestara::kIoctlReadBlock).size(), 1u); }},
      {"a notification with another wParam is ignored", Nothing, kNotification, 2, 0, {}, 0,
       [](MainWindowRig& t) { EXPECT_TRUE(t.devices.CallsWith(hestara::kIoctlReadBlock).empty()); }},
      {"no notification is read while suspended", Suspend, kNotification, 1, 0, {}, 0,
       [](MainWindowRig& t) { EXPECT_TRUE(t.devices.CallsWith(hestara::kIoctlReadBlock).empty()); }},
      {"time change downloads the clock", Nothing, kMsgTimeChange, 0, 0, {}, 0,
       [](MainWindowRig& t) {
         ASSERT_EQ(t.Queued().size(), 2u);
         EXPECT_EQ(t.Queued()[1].at(0), 0x9B);
         EXPECT_EQ(t.Queued()[1].size(), 7u);
       }},
      {"time change is nothing for the RV20T",
       [](MainWindowRig& t) { t.window->queue().ddData().bInterface = hestara::kModelRV20T; }, kMsgTimeChange, 0,
       0, {}, 0, [](MainWindowRig& t) { EXPECT_EQ(t.Queued().size(), 1u); }},
      {"suspend request", Nothing, kMsgPower, kPowerSuspendRequest, 0, {}, 1,
       [](MainWindowRig& t) {
         EXPECT_TRUE(t.window->link().bSuspend());
         EXPECT_TRUE(t.window->link().bPresent());  // the comms device is open
       }},
      {"suspend without a comms device: the driver counts as absent",
       [](MainWindowRig& t) { t.window->link().CloseCommsDevice(); }, kMsgPower, kPowerSuspendRequest, 0, {}, 1,
       [](MainWindowRig& t) { EXPECT_FALSE(t.window->link().bPresent()); }},
      {"suspend with an RP20T and smart peripherals writes 0xBB before the sleep",
       [](MainWindowRig& t) {
         t.window->queue().ddData().bInterface = hestara::kModelRP20T;
         t.SetSetting("SmartPeripherals", "1");
       },
       kMsgPower, kPowerSuspendRequest, 0, {}, 1,
       [](MainWindowRig& t) {
         ASSERT_EQ(t.devices.CallsWith(hestara::kIoctlSendBytes).size(), 1u);
         EXPECT_EQ(t.devices.CallsWith(hestara::kIoctlSendBytes)[0].input, Bytes{0xBB});
       }},
      {"resume", Suspend, kMsgPower, kPowerSuspendResume, 0, {}, 0,
       [](MainWindowRig& t) { EXPECT_FALSE(t.window->link().bSuspend()); }},
      {"critical resume", Suspend, kMsgPower, kPowerCriticalResume, 0, {}, 0,
       [](MainWindowRig& t) { EXPECT_FALSE(t.window->link().bSuspend()); }},
      {"resume with an RP20T and smart peripherals queues 0xAB",
       [](MainWindowRig& t) {
         t.window->queue().ddData().bInterface = hestara::kModelRP20T;
         t.SetSetting("SmartPeripherals", "1");
         Suspend(t);
       },
       kMsgPower, kPowerSuspendResume, 0, {}, 0,
       [](MainWindowRig& t) { EXPECT_EQ(t.window->queue().qTxQueue().back(), Bytes{0xAB}); }},
      {"device arrival of the receiver's maker, no comms device", DriverAbsent, kMsgDeviceChange, kDeviceArrival, 0,
       "ZORV", 0, [](MainWindowRig& t) { EXPECT_TRUE(t.window->link().bPresent()); }},
      {"device arrival of another maker", DriverAbsent, kMsgDeviceChange, kDeviceArrival, 0, "Other", 0,
       [](MainWindowRig& t) { EXPECT_FALSE(t.window->link().bPresent()); }},
      {"device removal while the comms device is open changes nothing", Nothing, kMsgDeviceChange,
       kDeviceRemoveComplete, 0, "Zorv", 0, [](MainWindowRig& t) { EXPECT_TRUE(t.window->link().bPresent()); }},
      {"removal pending of the receiver", [](MainWindowRig& t) { t.window->link().CloseCommsDevice(); },
       kMsgDeviceChange, kDeviceRemovePending, 0, "Zorv", 0,
       [](MainWindowRig& t) { EXPECT_FALSE(t.window->link().bPresent()); }},
      {"paint while shown", Nothing, kMsgPaint, 0, 0, {}, 0,
       [](MainWindowRig& t) { EXPECT_TRUE(HasSince(t, "DisplayData")); }},
      {"no paint while hidden", [](MainWindowRig& t) { t.window->SetShow(false); }, kMsgPaint, 0, 0, {}, 0,
       [](MainWindowRig& t) { EXPECT_FALSE(HasSince(t, "DisplayData")); }},
      {"size measures the screen text again", Nothing, kMsgSize, 0, 0, {}, 0,
       [](MainWindowRig& t) { EXPECT_TRUE(HasSince(t, "GetScreenSize")); }},
      {"minimise hides instead", Nothing, kMsgSysCommand, kSysMinimize, 0, {}, 0,
       [](MainWindowRig& t) { EXPECT_FALSE(t.window->bShow()); }},
      {"restore shows a hidden window again, and it paints and logs again",
       [](MainWindowRig& t) { t.window->SetShow(false); }, kMsgSysCommand, kSysRestore, 0, {}, 0,
       [](MainWindowRig& t) {
         EXPECT_TRUE(t.window->bShow());
         EXPECT_EQ(t.ui.windowShown(t.main), std::optional<bool>(true));
       }},
      {"another system command keeps the window shown", Nothing, kMsgSysCommand, 0xF030, 0, {}, 0,
       [](MainWindowRig& t) { EXPECT_TRUE(t.window->bShow()); }},
      {"the session may end: the status saved", Nothing, kMsgQueryEndSession, 0, 0, {}, 1,
       [](MainWindowRig& t) {
         EXPECT_TRUE(HasSince(t, "TransferStatusToFile"));
         EXPECT_FALSE(t.window->bClose());
       }},
      {"the session ends: unregistered and closed", Nothing, kMsgEndSession, 1, 0, {}, 0,
       [](MainWindowRig& t) {
         const auto regs = t.devices.CallsWith(hestara::kIoctlRegister);
         EXPECT_EQ(regs.back().input, Bytes(8, 0));
         EXPECT_TRUE(t.window->bClose());
       }},
      {"the session goes on", Nothing, kMsgEndSession, 0, 0, {}, 0,
       [](MainWindowRig& t) { EXPECT_FALSE(t.window->bClose()); }},
      {"close: closed, destroyed, quit with 0", Nothing, kMsgClose, 0, 0, {}, 0,
       [](MainWindowRig& t) {
         EXPECT_TRUE(t.window->bClose());
         EXPECT_FALSE(t.windows.Exists(t.main));
         EXPECT_TRUE(t.windows.quitRequested());
         EXPECT_EQ(t.windows.Run(), 0);
       }},
      {"destroy: unregistered, timers stopped, quit",
       [](MainWindowRig& t) {
         t.window->tray().Tray(kTrayTransmit);
         t.windows.SetTimer(t.main, kImpulseTimer, 1000);
       },
       kMsgDestroy, 0, 0, {}, 0,
       [](MainWindowRig& t) {
         EXPECT_EQ(t.devices.CallsWith(hestara::kIoctlRegister).back().input, Bytes(8, 0));
         for (std::uint32_t id : {kHoldQueueTimer, kTrayTimer, kImpulseTimer}) {
           EXPECT_FALSE(t.windows.TimerPeriod(t.main, id)) << id;
         }
         EXPECT_TRUE(t.window->bClose());
         EXPECT_EQ(t.windows.QuitCalls(), 1);
       }},
      {"an unlisted message is left alone", Nothing, 0x0200, 0, 0, {}, 0,
       [](MainWindowRig& t) { EXPECT_FALSE(t.window->bClose()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MainWindowRig rig;
    rig.Start();
    c.setUp(rig);
    rig.journal.push_back("--");
    const std::uint32_t message = c.message != 0 ? c.message : rig.window->link().NotificationMessage();
    EXPECT_EQ(rig.Send(message, c.wParam, c.lParam, c.text), c.result);
    c.check(rig);
  }
}

// The window's own parts together: a client registers and gets the status
// advise on timer 13, its command text reaches the queue and the screen
// text, and the close writes "Device.sts".
TEST_F(MainWindowTest, TheRealPartsServeAClientFromRegistrationToTheClose) {
  class Client final : public hestara::platform::IWindowHandler {
   public:
    std::uint32_t OnCopyData(hestara::platform::WindowHandle, std::uint32_t, std::span<const std::uint8_t>) override {
      return 1;
    }
  } client;
  realParts = true;
  SetSetting("WorkingDirectory", "/data/");
  Start("NO BANNER");
  const auto clientWindow = windows.OpenWindow("ClientClass", "client", client);

  EXPECT_EQ(window->OnCopyData(clientWindow, 1, {}), 1u);  // registered
  EXPECT_EQ(windows.TimerPeriod(main, kStatusTimer), std::optional<std::uint32_t>(500));
  window->OnTimer(kStatusTimer);
  std::vector<std::size_t> advises;
  for (const auto& m : windows.CopyData()) {
    if (m.to == clientWindow && m.code == 4) advises.push_back(m.data.size());
  }
  EXPECT_EQ(advises, (std::vector<std::size_t>{hestara::kRegDataSize}));

  const std::string text = "A1 On";
  std::vector<std::uint8_t> bytes(text.begin(), text.end());
  bytes.push_back(0);
  EXPECT_EQ(window->OnCopyData(clientWindow, 3, bytes), 1u);
  EXPECT_EQ(Queued(), (std::vector<Bytes>{{0x8B}, {0x04, 0x66}, {0x06, 0x62}}));
  // Applied as queued: A1 is on in the table the clients see.
  EXPECT_NE(window->status().rdStatus().bStatus[1][0], 0);
  const auto lines = window->ScreenText();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "A1 On"), lines.end());
  EXPECT_EQ(window->OnCopyData(clientWindow, 9999, {}), 0u);  // unknown code

  Send(kMsgClose);
  const auto saved = files.Content("/data/Device.sts");
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->size(), hestara::kStatusFileSize);
  EXPECT_TRUE(window->chain().usList().empty());
}

// Every part that addresses the main window was given it when it was built:
// the tray's events, the chain's uploads and notices, the status table's
// save timer, the screen text's paint and the client requests' advise timer.
TEST_F(MainWindowTest, TheRealPartsAddressTheMainWindow) {
  realParts = true;
  Start("NO BANNER");
  window->screen().HandleOutputText("a line");
  window->OnCopyData(windows.OpenWindow("ClientClass", "client", *window), 1, {});  // a registration

  const auto timerOn = [this](std::uint32_t id) { return windows.TimerPeriod(main, id) ? main : 0; };
  const std::vector<std::pair<std::string, hestara::platform::WindowHandle>> seen = {
      {"tray", ui.trayWindow()},
      {"client chain", window->chain().MainWindow()},
      {"status save timer", timerOn(kStatusSaveTimer)},
      {"client advise timer", timerOn(kStatusTimer)},
      {"screen text", textWindows.LastPaint(main).empty() ? 0 : main},
  };
  ASSERT_NE(main, 0u);
  for (const auto& [part, handle] : seen) EXPECT_EQ(handle, main) << part;
}

// A window the system refused has no parts: whatever still reaches it is
// answered with 0 and nothing reaches the driver, the screen, the clients
// or "Device.sts" (a close must not save a table that was never read).
TEST_F(MainWindowTest, AWindowThatCannotBeCreatedAnswersEverythingWithNothingDone) {
  for (const bool real : {false, true}) {
    SCOPED_TRACE(real ? "real parts" : "recorded parts");
    realParts = real;
    journal.clear();
    windows.refuseOpen = true;
    SetSetting("WorkingDirectory", "/data/");
    CMainWindow& w = MakeWindow();
    EXPECT_FALSE(w.Create("NO BANNER", kShowNormalMode));

    for (const std::uint32_t message : {kMsgCreate, kMsgTimer, kMsgTimeChange, kMsgPaint, kMsgSize,
                                        kMsgQueryEndSession, kMsgEndSession, kMsgClose, kMsgDestroy}) {
      EXPECT_EQ(Send(message, message == kMsgTimer ? kStatusSaveTimer : 1), 0u) << message;
    }
    const std::string text = "A1 On";
    std::vector<std::uint8_t> bytes(text.begin(), text.end());
    bytes.push_back(0);
    EXPECT_EQ(w.OnCopyData(1, 3, bytes), 0u);
    w.OnTimer(kImpulseTimer);
    EXPECT_TRUE(w.ScreenText().empty());
    w.ProcessClose();

    EXPECT_EQ(journal, Journal{});
    EXPECT_FALSE(files.Content("/data/Device.sts").has_value());
    window.reset();
  }
}

}  // namespace
}  // namespace brevlin::testing
