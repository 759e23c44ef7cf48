// The driver link on the fake device: registration, the four operations and
// their screen-text lines, the fallback device, the presence gate, the loss
// of the driver and its re-registration, the interface model setting.
#include "tests/brevlin/brevlin_fixture.h"

namespace brevlin::testing {
namespace {

using DriverLinkTest = BrevlinFixture;

// The model text is the default value of this key, so the tests reach it with SetDefault and
// GetDefault and no value name.
const std::string kInterfaceKey = "Software\\Zorv\\Hestara(TM)\\Interface";

// The fake device keeps the input of each call, so the test unpacks the very block the driver
// would get. Switching the notification off uses the same control code with window and message
// both 0, and it answers 1 as well.
TEST_F(DriverLinkTest, RegistrationCarriesTheWindowAndTheRegisteredMessage) {
  EXPECT_EQ(link.SetVxDNotification(main, true), 1);
  const auto calls = devices.CallsWith(hestara::kIoctlRegister);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].device, kComms);
  const auto info = *hestara::UnpackRegisterComms(calls[0].input);
  EXPECT_EQ(info.hWnd, main);
  EXPECT_EQ(info.uiMessage, link.NotificationMessage());
  EXPECT_EQ(windows.RegisteredMessageName(info.uiMessage), "ZORV_COMMS");

  EXPECT_EQ(link.SetVxDNotification(main, false), 1);
  const auto off = *hestara::UnpackRegisterComms(devices.CallsWith(hestara::kIoctlRegister)[1].input);
  EXPECT_EQ(off.hWnd, 0u);
  EXPECT_EQ(off.uiMessage, 0u);
}

// Here the device is open and only the registration is refused. On its own that answers 0 and
// writes one line; the same refusal inside a write counts as the loss of the driver, as the next
// test shows.
TEST_F(DriverLinkTest, RefusedRegistrationFails) {
  devices.Refuse(kComms, hestara::kIoctlRegister);
  EXPECT_EQ(link.SetVxDNotification(main, true), 0);
  EXPECT_EQ(screen.lines, (std::vector<std::string>{"VxD: Window handle NOT registered"}));
  EXPECT_TRUE(ui.allNotices().empty());  // no loss of the driver: only the line
}

struct WriteCase {
  const char* name;
  // The control code the fake refuses during this case.
  std::uint32_t refused;  // 0: none
  int result;
  std::vector<std::string> lines;
  bool driverLost;
  std::vector<int> tray;
};

// A write registers the window before it sends, so a refused registration ends it with the driver
// taken as lost, while a refused send costs only that message. The "Tx" line appears in all three
// cases, the transmit icon only when the bytes went out.
TEST_F(DriverLinkTest, WriteSerialByte) {
  const WriteCase cases[] = {
      {"sent", 0, 1, {"Tx: 04 66"}, false, {kTrayTransmit}},
      {"registration refused before the write", hestara::kIoctlRegister, 0,
       {"Tx: 04 66", "VxD: Window handle NOT registered"}, true, {}},
      {"write refused", hestara::kIoctlSendBytes, 0, {"Tx: 04 66", "VxD: Data transmission failure"}, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.refused) devices.Refuse(kComms, c.refused);
    screen.lines.clear();
    tray.icons.clear();
    EXPECT_EQ(link.WriteSerialByte(Bytes{0x04, 0x66}), c.result);
    EXPECT_EQ(screen.lines, c.lines);
    EXPECT_EQ(tray.icons, c.tray);
    EXPECT_EQ(link.ReregistrationRunning(), c.driverLost);
    // One link serves all the cases. The refusal has to be lifted before the timer handler is
    // called, or the link would stay in re-registration and the next case, which expects none,
    // would fail.
    if (c.refused) devices.Refuse(kComms, c.refused, false);
    windows.KillTimer(main, kVxDDetectTimer);
    if (link.ReregistrationRunning()) link.OnVxDDetectTimer();  // registered again
  }
}

TEST_F(DriverLinkTest, TheWrittenBytesReachTheDriverBeforeTheirScreenTextLine) {
  std::vector<std::size_t> sendsBeforeLine;
  // The hook runs at the moment the line is shown and counts the sends made so far. A count of 1
  // proves the send came first; 0 would mean the line did.
  screen.onLine = [&](const std::string& line) {
    if (line.rfind("Tx: ", 0) == 0) sendsBeforeLine.push_back(devices.CallsWith(hestara::kIoctlSendBytes).size());
  };
  EXPECT_EQ(link.WriteSerialByte(Bytes{0x06, 0x62}), 1);
  EXPECT_EQ(sendsBeforeLine, (std::vector<std::size_t>{1}));  // the file waits, the line's byte does not
  // The hook refers to a local vector, so it is taken off the fixture's screen before that vector
  // goes away.
  screen.onLine = nullptr;
}

TEST_F(DriverLinkTest, GetCommsBuffer) {
  hestara::tagDRVDATA sent{};
  sent.bReceivedFlags = hestara::kRxUpload;
  // bPos is the count of buffer bytes in the "Rx" line: with 3 it shows 02 02 66.
  sent.bPos = 3;
  sent.bBuffer[0] = 0x02;
  sent.bBuffer[1] = 0x02;
  sent.bBuffer[2] = 0x66;
  sent.bInterface = hestara::kModelRV22T;
  const auto packed = hestara::PackDriverData(sent);
  devices.SetReadBlock(kComms, Bytes(packed.begin(), packed.end()));
  hestara::tagDRVDATA got{};
  EXPECT_EQ(link.GetCommsBuffer(got), 1);
  // Comparing the packed forms covers the entire block, including the flags and the interface
  // model that the screen line does not show.
  EXPECT_EQ(hestara::PackDriverData(got), packed);
  EXPECT_EQ(screen.lines, (std::vector<std::string>{"Rx: 02 02 66"}));
  EXPECT_EQ(tray.icons, (std::vector<int>{kTrayReceive}));

  // bPos 0 still shows one byte.
  sent.bPos = 0;
  const auto empty = hestara::PackDriverData(sent);
  devices.SetReadBlock(kComms, Bytes(empty.begin(), empty.end()));
  screen.lines.clear();
  EXPECT_EQ(link.GetCommsBuffer(got), 1);
  EXPECT_EQ(screen.lines, (std::vector<std::string>{"Rx: 02"}));
}

TEST_F(DriverLinkTest, FailedReadLeavesTheBlockAsItWas) {
  hestara::tagDRVDATA mine{};
  // A flag that differs from an empty block makes it visible if a failed read were to clear or
  // overwrite the caller's data.
  mine.bTransmitFlags = hestara::kTxStarted;
  const auto before = hestara::PackDriverData(mine);
  // A short answer, then a refusal.
  devices.SetReadBlock(kComms, Bytes(hestara::kDrvDataSize, 0xFF), 100);
  // The answer is filled with FF, so even a partly copied block would change the packed form
  // compared below.
  EXPECT_EQ(link.GetCommsBuffer(mine), 0);
  devices.Refuse(kComms, hestara::kIoctlReadBlock);
  EXPECT_EQ(link.GetCommsBuffer(mine), 0);
  EXPECT_EQ(hestara::PackDriverData(mine), before);
  EXPECT_EQ(screen.lines, (std::vector<std::string>{"VxD: Data reception failure", "VxD: Data reception failure"}));
  EXPECT_FALSE(link.ReregistrationRunning());
}

// The update sends the driver data block at its full size, not the flags alone. A refusal answers
// 0 with one line, and a success writes no line at all.
TEST_F(DriverLinkTest, UpdateVxDFlags) {
  hestara::tagDRVDATA block{};
  block.bCheckSum = 0x6A;
  EXPECT_EQ(link.UpdateVxDFlags(block), 1);
  EXPECT_EQ(devices.CallsWith(hestara::kIoctlWriteBlock)[0].input.size(), hestara::kDrvDataSize);
  devices.Refuse(kComms, hestara::kIoctlWriteBlock);
  EXPECT_EQ(link.UpdateVxDFlags(block), 0);
  EXPECT_EQ(screen.lines, (std::vector<std::string>{"VxD: Flag update failure"}));
}

TEST_F(DriverLinkTest, WithoutTheCommsDeviceEachOperationOpensTheRemoteReceiver) {
  link.CloseCommsDevice();
  devices.AddDevice(kRemote);
  // Opens made while the fixture was set up are dropped, so the list below holds just those of the
  // two operations: one open for each, with no handle kept in between.
  devices.opens.clear();
  hestara::tagDRVDATA block{};
  EXPECT_EQ(link.UpdateVxDFlags(block), 1);
  EXPECT_EQ(link.WriteSerialByte(Bytes{0x8B}), 1);
  EXPECT_EQ(devices.opens, (std::vector<std::string>{kRemote, kRemote}));
  EXPECT_EQ(devices.OpenHandles(), 0u);  // each closed again
  for (const auto& c : devices.calls) EXPECT_EQ(c.device, kRemote);
}

TEST_F(DriverLinkTest, NoDeviceAtAll) {
  // The notice's caption starts with the local time, so the clock is set to get a fixed "9:05:00".
  clock.SetLocal(hestara::fakes::LocalTm(9, 5, 0, 0, 0));
  link.CloseCommsDevice();
  hestara::tagDRVDATA block{};
  EXPECT_EQ(link.UpdateVxDFlags(block), 0);
  EXPECT_EQ(screen.lines, (std::vector<std::string>{"VxD: Cannot acquire VxD handle"}));
  EXPECT_TRUE(ui.allNotices().empty());  // the flag update only says so
  // Neither the flag update nor the registration raises a notice or a warning on a missing device.
  // The write further down does, and it also starts the detection timer.
  EXPECT_EQ(link.SetVxDNotification(main, true), 0);
  EXPECT_TRUE(ui.allNotices().empty());

  screen.lines.clear();
  EXPECT_EQ(link.WriteSerialByte(Bytes{0x8B}), 0);
  EXPECT_EQ(screen.lines, (std::vector<std::string>{"Tx: 8B", "VxD: Cannot acquire VxD handle"}));
  ASSERT_EQ(ui.allNotices().size(), 1u);
  EXPECT_EQ(ui.allNotices()[0].caption, "9:05:00 Hestara(TM): Warning (4180)");
  EXPECT_EQ(ui.allNotices()[0].text, strings.Get(ids::kDriverFailed));
  EXPECT_TRUE(ui.allNotices()[0].modal);
  EXPECT_EQ(windows.TimerPeriod(main, kVxDDetectTimer), kVxDDetectPeriodMs);
  EXPECT_EQ(link.GetCommsBuffer(block), 0);
  EXPECT_EQ(ui.allNotices().size(), 1u);  // told once while the timer runs
}

TEST_F(DriverLinkTest, AbsentDriverGatesEveryOperation) {
  // The comms device has to be closed first, because the remote receiver's news changes the
  // presence only without it.
  link.CloseCommsDevice();
  link.OnRemoteReceiver(false);
  EXPECT_EQ(screen.lines, (std::vector<std::string>{"Config: Remote driver unloaded"}));
  // With the records emptied, the checks below speak for the four operations alone: each answers 0
  // before a device is even opened, and no notice appears.
  devices.calls.clear();
  devices.opens.clear();
  hestara::tagDRVDATA block{};
  EXPECT_EQ(link.SetVxDNotification(main, true), 0);
  EXPECT_EQ(link.WriteSerialByte(Bytes{0x8B}), 0);
  EXPECT_EQ(link.GetCommsBuffer(block), 0);
  EXPECT_EQ(link.UpdateVxDFlags(block), 0);
  EXPECT_TRUE(devices.opens.empty());
  EXPECT_TRUE(ui.allNotices().empty());
  EXPECT_FALSE(link.Active());
  link.OnRemoteReceiver(true);
  EXPECT_TRUE(link.bPresent());
}

// Being present and being active are separate. Suspending always makes the link inactive here, but
// it clears the presence only when the comms device is closed.
TEST_F(DriverLinkTest, PresenceChangesOnlyWithoutTheCommsDevice) {
  link.OnRemoteReceiver(false);
  EXPECT_TRUE(link.bPresent());
  EXPECT_TRUE(screen.lines.empty());
  link.SetSuspended(true);
  EXPECT_TRUE(link.bPresent());  // the comms device is open
  EXPECT_FALSE(link.Active());
  link.SetSuspended(false);
  link.CloseCommsDevice();
  link.SetSuspended(true);
  EXPECT_FALSE(link.bPresent());
}

// Losing the driver empties both queues and stops the receive and transmit timers, leaving the
// detection timer to bring the link back. That timer ends only when the device opens and the
// registration is accepted too.
TEST_F(DriverLinkTest, KilledDriverIsReopenedByTimer11AndWorksAgain) {
  queue.QueueMessage(Bytes{0x04, 0x66}, kTypeStandard);
  queue.QueueMessage(Bytes{0x06, 0x62}, kTypeStandard);
  devices.StopDriver(kComms);
  EXPECT_TRUE(Written().empty());  // the write fails: the driver is lost
  EXPECT_TRUE(queue.qQueueBase().empty());
  EXPECT_TRUE(queue.qTxQueue().empty());
  EXPECT_FALSE(RxTimer().has_value());
  EXPECT_FALSE(windows.TimerPeriod(main, kTxTimer).has_value());
  ASSERT_EQ(ui.allNotices().size(), 1u);
  ASSERT_TRUE(link.ReregistrationRunning());

  // Ticks while the driver is away: the timer goes on.
  ASSERT_TRUE(windows.FireTimer(main, kVxDDetectTimer));
  ASSERT_TRUE(windows.FireTimer(main, kVxDDetectTimer));
  EXPECT_TRUE(windows.TimerPeriod(main, kVxDDetectTimer).has_value());
  // A driver that is back but refuses the registration is not taken either.
  devices.StartDriver(kComms);
  devices.Refuse(kComms, hestara::kIoctlRegister);
  ASSERT_TRUE(windows.FireTimer(main, kVxDDetectTimer));
  EXPECT_TRUE(windows.TimerPeriod(main, kVxDDetectTimer).has_value());

  devices.Refuse(kComms, hestara::kIoctlRegister, false);
  // The model is changed while the driver is away, so the block checked below proves that the
  // setting is read again on reopening.
  settings.SetDefault(kInterfaceKey, "RP20T");
  devices.calls.clear();
  devices.opens.clear();
  ASSERT_TRUE(windows.FireTimer(main, kVxDDetectTimer));
  EXPECT_FALSE(windows.TimerPeriod(main, kVxDDetectTimer).has_value());
  EXPECT_FALSE(link.ReregistrationRunning());
  EXPECT_EQ(devices.opens, (std::vector<std::string>{kComms}));  // opened afresh
  EXPECT_EQ(LastBlock().bInterface, hestara::kModelRP20T);          // the model written again

  queue.QueueMessage(Bytes{0x04, 0x66}, kTypeStandard);
  // Only the new message is written. The two that were waiting when the driver was lost do not
  // come back.
  EXPECT_EQ(Written(), (std::vector<Bytes>{{0x04, 0x66}}));
  EXPECT_EQ(ui.allNotices().size(), 1u);
}

TEST_F(DriverLinkTest, TimerElevenWaitsWhileSuspended) {
  devices.StopDriver(kComms);
  link.WriteSerialByte(Bytes{0x8B});
  ASSERT_TRUE(link.ReregistrationRunning());
  devices.StartDriver(kComms);
  // The driver is already back at this point, so suspension is the one thing that keeps the tick
  // from registering again. The timer keeps running and the first tick after the suspension
  // succeeds.
  link.SetSuspended(true);
  ASSERT_TRUE(windows.FireTimer(main, kVxDDetectTimer));
  EXPECT_TRUE(link.ReregistrationRunning());
  link.SetSuspended(false);
  ASSERT_TRUE(windows.FireTimer(main, kVxDDetectTimer));
  EXPECT_FALSE(link.ReregistrationRunning());
}

struct ModelCase {
  // Without a value the key is absent, which is not the same as holding an unknown text.
  std::optional<std::string> setting;
  std::uint8_t model;
};

// An absent setting gives RV22T, but a text that is not recognised gives RP20T. Case counts, so
// "rv22t" falls to RP20T, while the longer "RV22T-B" still passes as RV22T and the shorter "RV2"
// does not.
TEST_F(DriverLinkTest, GetInterfaceModel) {
  const ModelCase cases[] = {
      {std::nullopt, hestara::kModelRV22T}, {"RV22T", hestara::kModelRV22T}, {"RV20T", hestara::kModelRV20T},
      {"RP20T", hestara::kModelRP20T},      {"rv22t", hestara::kModelRP20T}, {"RV22T-B", hestara::kModelRV22T},
      {"RV2", hestara::kModelRP20T},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting.value_or("(none)"));
    // Each case needs settings of its own, since reading an absent model writes one and would
    // carry over into the next case.
    hestara::fakes::FakeSettings fresh;
    if (c.setting) fresh.SetDefault(kInterfaceKey, *c.setting);
    CDriverLink l{DriverLinkServices{devices, windows, fresh, notices, strings, screen, tray}};
    EXPECT_EQ(l.GetInterfaceModel(), c.model);
    if (!c.setting) {
      EXPECT_EQ(fresh.GetDefault(kInterfaceKey), "RV22T");  // reading creates it
    }
  }
}

// The page's heading follows the comms device: the port "COM_Index" names
// while it is open (COM2 without one), nothing once it is closed or when it
// cannot be opened.
TEST_F(DriverLinkTest, ThePortIsShownWhileTheCommsDeviceIsOpen) {
  // Keeps every text in order, the empty one for a closed device included, so a port told twice
  // would show as an extra entry.
  struct Shown final : hestara::platform::IPortShown {
    void ShowPort(std::string_view port) override { ports.emplace_back(port); }
    std::vector<std::string> ports;
  };
  const std::string_view kComIndex = hestara::kSuiteKey;  // the key of "COM_Index"
  struct Case {
    const char* name;
    std::optional<std::uint32_t> index;
    bool refused;
    std::vector<std::string> shown;
  };
  const Case cases[] = {
      {"COM_Index 5", 5, false, {"COM5", ""}},
      {"no COM_Index", std::nullopt, false, {"COM2", ""}},
      {"the device cannot be opened", 3, true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    hestara::fakes::FakeSettings fresh;
    if (c.index) fresh.SetDword(kComIndex, "COM_Index", *c.index);
    hestara::fakes::FakeDevices own;  // no driver: the device cannot be opened
    if (!c.refused) own.AddDevice(kComms);
    Shown shown;
    {
      // The link lives in an inner scope, so anything its destruction reported would be in the
      // list before the comparison.
      CDriverLink l{DriverLinkServices{own, windows, fresh, notices, strings, screen, tray, main, &shown}};
      EXPECT_EQ(l.OpenCommsDevice(), !c.refused);
      EXPECT_EQ(l.OpenCommsDevice(), !c.refused);  // already open: told once
      l.CloseCommsDevice();
      // The second close must add nothing: one open and one close give exactly the port and then
      // an empty text.
      l.CloseCommsDevice();
    }
    EXPECT_EQ(shown.ports, c.shown);
  }
}

// Each model is stored under its name in the key that GetInterfaceModel reads. The value 0 is
// stored as RV20T.
TEST_F(DriverLinkTest, SetInterfaceModel) {
  const std::pair<std::uint8_t, const char*> cases[] = {
      {hestara::kModelRV22T, "RV22T"}, {hestara::kModelRP20T, "RP20T"}, {hestara::kModelRV20T, "RV20T"}, {0, "RV20T"}};
  for (const auto& [model, text] : cases) {
    link.SetInterfaceModel(model);
    EXPECT_EQ(settings.GetDefault(kInterfaceKey), text);
  }
}

}  // namespace
}  // namespace brevlin::testing
