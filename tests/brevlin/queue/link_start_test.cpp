// The link's start at window creation and its end, and the system's suspend
// and resume.
#include "tests/brevlin/brevlin_fixture.h"

namespace brevlin::testing {
namespace {

// The setting fixes the model, and the model fixes which status request, if there is one, goes out
// once the hold is over.
struct LinkStartCase {
  const char* setting;
  std::uint8_t model;
  std::vector<Bytes> afterHold;
};

// The link's start itself: the window and the device as the program has them
// at window creation.
using LinkStartTest = BrevlinParts;

// The device is opened, the window registered and the block written before the hold begins. The
// status request is queued meanwhile and reaches the driver only after the hold timer has fired.
TEST_F(LinkStartTest, StartUpOrderAndTheStatusRequestAfterTheHold) {
  const LinkStartCase cases[] = {
      {"RV22T", hestara::kModelRV22T, {{0x8B}}},
      {"RP20T", hestara::kModelRP20T, {{0x6B}}},
      {"RV20T", hestara::kModelRV20T, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    // A fresh set of devices for each case, so the exact counts of opens and calls below hold.
    devices = {};
    devices.AddDevice(kComms);
    settings.SetDefault("Software\\Zorv\\Hestara(TM)\\Interface", c.setting);
    const auto window = windows.OpenWindow("ZorvClass", "Hestara(TM) Communications II", *this);
    queue.StartLink(window);
    ASSERT_EQ(devices.opens, (std::vector<std::string>{kComms}));
    ASSERT_EQ(devices.calls.size(), 2u);
    EXPECT_EQ(devices.calls[0].code, hestara::kIoctlRegister);
    EXPECT_EQ(devices.calls[1].code, hestara::kIoctlWriteBlock);
    const auto block = *hestara::UnpackDriverData(devices.calls[1].input);
    EXPECT_EQ(block.bInterface, c.model);
    EXPECT_EQ(block.bTransmitFlags | block.bReceivedFlags | block.bPos, 0);
    EXPECT_EQ(windows.TimerPeriod(window, kHoldQueueTimer), kHoldQueueMs);
    EXPECT_TRUE(devices.CallsWith(hestara::kIoctlSendBytes).empty());  // held

    ASSERT_TRUE(windows.FireTimer(window, kHoldQueueTimer));
    // The writer's timer stops when it has nothing left, and FireTimer() then fails and ends the
    // loop. For the RV20T that happens at once.
    for (int i = 0; i < 10 && windows.FireTimer(window, kTxTimer); ++i) {
    }
    std::vector<Bytes> written;
    for (const auto& call : devices.CallsWith(hestara::kIoctlSendBytes)) written.push_back(call.input);
    EXPECT_EQ(written, c.afterHold);

    // Stopping registers a window handle of 0, so the driver no longer has a window to notify, and
    // then leaves no open handle, queued message or receive timer behind.
    queue.StopLink();
    EXPECT_EQ(hestara::UnpackRegisterComms(devices.CallsWith(hestara::kIoctlRegister).back().input)->hWnd, 0u);
    EXPECT_EQ(devices.OpenHandles(), 0u);
    EXPECT_TRUE(queue.qQueueBase().empty());
    EXPECT_FALSE(windows.TimerPeriod(window, kRxTimer).has_value());
    windows.DestroyWindow(window);
  }
}

// Both conditions for the suspend and resume bytes are met here; with another model or without
// smart peripherals nothing would be written.
class SuspendTest : public BrevlinFixture {
 protected:
  SuspendTest() : BrevlinFixture(hestara::kModelRP20T) {
    settings.SetDefault("Software\\Zorv\\Hestara(TM)\\SmartPeripherals", "1");
  }
};

TEST_F(SuspendTest, SuspendByteIsWrittenBeforeTheSystemSleeps) {
  // The device calls are read directly, without letting the writer's timer tick. The byte must be
  // out by the time this call returns, since no timer may run again before the system sleeps.
  queue.OnSystemSuspend();
  EXPECT_EQ(devices.CallsWith(hestara::kIoctlSendBytes).size(), 1u);
  EXPECT_EQ(devices.CallsWith(hestara::kIoctlSendBytes)[0].input, (Bytes{0xBB}));
  EXPECT_TRUE(screen.Has("Message: APM Suspend"));
  EXPECT_FALSE(link.Active());
  devices.calls.clear();
  // The link has to be active again before the resume byte is queued, because a suspended link
  // writes nothing.
  queue.OnSystemResume();
  EXPECT_TRUE(link.Active());
  EXPECT_TRUE(screen.Has("Message: APM Resume"));
  EXPECT_EQ(Written(), (std::vector<Bytes>{{0xAB}}));
}

}  // namespace
}  // namespace brevlin::testing
