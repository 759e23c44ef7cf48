// The real wiring: CBridgeFactory builds every part of the bridge (the port
// table, the status store, the communications log, the link with its threads
// and hand-overs, the command language) on the fakes of tests/fakes/, and a
// client's request goes through all of them to the serial line.
#include "gantrel/program/bridge_factory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "gantrel/program/msg_interface.h"
#include "gantrel/string_ids.h"
#include "hestara/protocol/codes.h"
#include "hestara/strings/settings_keys.h"
#include "hestara/strings/string_table.h"
#include "platform/platform.h"
#include "tests/fakes/fake_clock.h"
#include "tests/fakes/fake_files.h"
#include "tests/fakes/fake_programs.h"
#include "tests/fakes/fake_serial.h"
#include "tests/fakes/fake_settings.h"
#include "tests/fakes/fake_tick.h"
#include "tests/fakes/fake_ui.h"
#include "tests/fakes/fake_windows.h"

namespace gantrel {
namespace {

using Bytes = std::vector<std::uint8_t>;
using hestara::platform::WindowHandle;
using ::testing::HasSubstr;


// A client window: keeps what the bridge sends it.
class Client : public hestara::platform::IWindowHandler {
 public:
  std::uint32_t OnCopyData(WindowHandle, std::uint32_t code, std::span<const std::uint8_t> data) override {
    received.push_back({code, Bytes(data.begin(), data.end())});
    return 1;
  }
  struct Copy {
    std::uint32_t code;
    Bytes bytes;
  };
  std::vector<Copy> received;
};

class BridgeWiring : public ::testing::Test {
 protected:
  BridgeWiring() {
    line = ports.AddPort(2);
    settings.SetDword(hestara::kSuiteKey, "COM_Index", 2);
    settings.SetDefault(std::string(hestara::kSuiteKey) + "\\WorkingDirectory", "/work/");
  }
  ~BridgeWiring() override {
    if (bridge) bridge->Shutdown();
    bridge.reset();
  }

  void Start() {
    factory = std::make_unique<CBridgeFactory>(platform, ui, strings);
    bridge = std::make_unique<CMsgInterface>(platform, strings, *factory);
    ASSERT_EQ(bridge->Create(), StartResult::kRunning);
    client = windows.OpenWindow("ClientClass", "a client", clientHandler);
    ASSERT_NE(client, 0u);
  }
  // Sends a client request as a client does: copy-data with the text and its zero.
  std::uint32_t Request(std::uint32_t code, const std::string& text) {
    Bytes bytes(text.begin(), text.end());
    bytes.push_back(0);
    std::uint32_t reply = 0;
    const WindowHandle target = windows.LookUpWindow(strings.Get(gantrel::ids::kMainWindowClass), strings.Get(gantrel::ids::kMainWindowTitle));
    EXPECT_EQ(target, bridge->Window());
    EXPECT_EQ(windows.SendCopyData(target, client, code, bytes, &reply), hestara::platform::SendResult::kOk);
    return reply;
  }
  // The bytes written since the last call, once there are n of them.
  Bytes Written(std::size_t n) {
    EXPECT_TRUE(line->WaitWritten(seen + n)) << "written: " << line->Written().size() << " bytes";
    const Bytes all = line->Written();
    Bytes fresh(all.begin() + static_cast<std::ptrdiff_t>(std::min(seen, all.size())), all.end());
    seen = all.size();
    return fresh;
  }
  // The interface answers: its bytes, then the reader has handled them.
  void Answer(const Bytes& bytes) {
    line->Feed(bytes);
    EXPECT_TRUE(line->WaitReaderIdle());
  }
  // The main loop runs what the link's threads handed over.
  void RunLoop() { windows.Pump(); }

  hestara::fakes::FakeWindowSystem windows;
  hestara::fakes::FakeSerialPorts ports;
  hestara::fakes::FakePeriodicTimer tick;
  hestara::fakes::FakeSettings settings;
  hestara::fakes::FakeFiles files;
  hestara::fakes::FakePrograms programs;
  hestara::fakes::FakeUi ui;
  hestara::fakes::FakeClock clock;
  hestara::platform::Platform platform{windows, ports, tick, settings, files, programs, ui, ui, ui, clock};
  hestara::GantrelStringTable strings;
  std::shared_ptr<hestara::fakes::FakeSerialLine> line;
  std::unique_ptr<CBridgeFactory> factory;
  std::unique_ptr<CMsgInterface> bridge;
  Client clientHandler;
  WindowHandle client = 0;
  std::size_t seen = 0;
};

TEST_F(BridgeWiring, AClientCommandReachesTheLineThroughEveryRealPart) {
  Start();
  // The start asks the interface for its status; the interface answers it.
  EXPECT_EQ(Written(1), Bytes{0x8B});
  Answer(Bytes(14, 0x11));
  EXPECT_EQ(Written(1), Bytes{0x00});

  // Code 3 "A1 On": the address chunk, the checksum answered, then the function.
  Request(3, "A1 On");
  EXPECT_EQ(Written(2), (Bytes{0x04, 0x66}));
  Answer({0x6A});
  EXPECT_EQ(Written(1), Bytes{0x00});
  Answer({0x55});
  EXPECT_EQ(Written(2), (Bytes{0x06, 0x62}));
  Answer({0x68});
  EXPECT_EQ(Written(1), Bytes{0x00});
  Answer({0x55});

  // The communications log of the working directory has the request's trace.
  RunLoop();
  const auto log = files.Content("/work/comms.log");
  ASSERT_TRUE(log.has_value());
  EXPECT_THAT(*log, HasSubstr("A1 On"));
  // The scheduler was started, hidden, by the real start-up.
  ASSERT_FALSE(programs.started().empty());
  EXPECT_TRUE(programs.started().front().hidden);
}

TEST_F(BridgeWiring, AnUploadFromTheInterfaceReachesTheClientsAsCode18) {
  Start();
  EXPECT_EQ(Written(1), Bytes{0x8B});
  Answer(Bytes(14, 0x11));
  EXPECT_EQ(Written(1), Bytes{0x00});
  Request(1, "");  // code 1: the client registers for messages
  RunLoop();

  // A poll: the bridge answers 0xC3 and reads the upload.
  Answer({0x5A});
  EXPECT_EQ(Written(1), Bytes{0xC3});
  Answer({0x02, 0x66, 0x62});
  RunLoop();
  std::vector<Bytes> uploads;
  for (const auto& copy : clientHandler.received) {
    if (copy.code == 18) uploads.push_back(copy.bytes);
  }
  ASSERT_EQ(uploads.size(), 1u) << clientHandler.received.size() << " messages to the client";
  EXPECT_EQ(uploads[0], (Bytes{0x02, 0x66, 0x62}));  // the upload as read, raw
}

TEST_F(BridgeWiring, AClockDownloadIsFollowedByTheQueryOfEveryTwoWayDevice) {
  files.Put("/work/2way.dev", std::vector<std::uint8_t>{0x12});  // B3
  Start();
  EXPECT_EQ(Written(1), Bytes{0x8B});
  Answer(Bytes(14, 0x11));
  EXPECT_EQ(Written(1), Bytes{0x00});

  // Code 14 with its word 0: the set-clock message, its checksum answered.
  Request(14, "");
  const Bytes clock = Written(7);
  ASSERT_EQ(clock.size(), 7u);
  EXPECT_EQ(clock[0], hestara::kSetClock);
  std::uint8_t sum = 0;
  for (std::size_t i = 1; i < clock.size(); ++i) sum = static_cast<std::uint8_t>(sum + clock[i]);
  Answer({sum});
  EXPECT_EQ(Written(1), Bytes{0x00});
  Answer({0x55});

  // Then the main thread's language asks B3 for its status: one extended
  // chunk, house B with the unit code of 3, data 02, command 3B.
  EXPECT_EQ(Written(5), (Bytes{hestara::kExtendedHeader, 0xE7, 0x02, 0x02, 0x3B}));
  RunLoop();
  const auto log = files.Content("/work/comms.log");
  ASSERT_TRUE(log.has_value());
  EXPECT_THAT(*log, HasSubstr("B3 Extended Code 023b"));
}

}  // namespace
}  // namespace gantrel
