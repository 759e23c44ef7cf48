// gantrel as a process on a simulated interface (rv22t-sim), with zorvctl as
// the client: start-up, client requests, the line they put on the wire, the
// messages clients receive, the port change, the close and the signals.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <sstream>

#include "platform/posix/posix_window_system.h"
#include "tests/e2e/gantrel_process.h"
#include "tests/e2e/process_stop.h"

namespace gantrel_e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    world.StartSimulator("sim");
    world.StandardSettings();
    world.ComIndex(2);
  }
  // Starts the bridge and waits until the start-up status request has been answered.
  Background& Bridge(const std::string& arguments = "") {
    auto& bridge = world.StartBridge(arguments);
    EXPECT_TRUE(world.WaitRunning(bridge)) << bridge.Err();
    EXPECT_TRUE(WaitForLine({"PC 00"})) << world.Trace("sim");
    return bridge;
  }
  bool WaitForLine(const std::vector<std::string>& bytes, const std::string& sim = "sim") {
    return WaitFor([&] { return Contains(LineBytes(world.Trace(sim)), bytes); });
  }
  void Close(Background& bridge) {
    EXPECT_EQ(world.Zorvctl("close").status, 0);
    EXPECT_TRUE(bridge.WaitEnd());
    EXPECT_EQ(bridge.ExitStatus(), 0) << bridge.Err();
  }
  Result Request(const std::string& arguments) { return world.Zorvctl("request " + arguments); }

  BridgeWorld world;
};

TEST_F(BridgeTest, TheStartUpStatusRequestComesFirst) {
  auto& bridge = Bridge();
  const auto bytes = LineBytes(world.Trace("sim"));
  ASSERT_GE(bytes.size(), 16u);
  EXPECT_EQ(bytes[0], "PC 8B");
  for (int i = 1; i <= 14; ++i) EXPECT_EQ(bytes[i].substr(0, 2), "IF") << i;
  EXPECT_EQ(bytes[15], "PC 00");
  Close(bridge);
}

TEST_F(BridgeTest, SendA1OnPutsBothFramesOnTheLineWithTheFullHandshake) {
  auto& bridge = Bridge();
  const auto reply = world.Zorvctl("send 'A1 On'");
  EXPECT_EQ(reply.status, 0);
  EXPECT_EQ(reply.out, "REPLY 0\n");
  EXPECT_TRUE(WaitForLine({"PC 04", "PC 66", "IF 6A", "PC 00", "IF 55", "PC 06", "PC 62", "IF 68", "PC 00", "IF 55"}))
      << world.Trace("sim");
  EXPECT_THAT(world.CommsLog(), HasSubstr("New command issued:"));
  Close(bridge);
}

// zorvctl screen: the last 25 lines of the debug window, oldest first,
// which are the last lines of "comms.log".
TEST_F(BridgeTest, ScreenShowsTheLastLinesOfTheDebugWindow) {
  auto& bridge = Bridge();
  ASSERT_EQ(world.Zorvctl("send 'A1 On'").status, 0);
  ASSERT_TRUE(WaitForLine({"PC 06", "PC 62", "IF 68", "PC 00", "IF 55"})) << world.Trace("sim");
  auto split = [](const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
    }
    return lines;
  };
  Result screen;
  std::vector<std::string> tail;
  ASSERT_TRUE(WaitFor([&] {
    screen = world.Zorvctl("screen");
    const auto log = split(world.CommsLog());
    if (screen.status != 0 || log.size() < 25) return false;
    tail.assign(log.end() - 25, log.end());
    return split(screen.out) == tail;
  })) << screen.out << screen.err;
  Close(bridge);
  // No bridge: exit 3.
  EXPECT_EQ(world.Zorvctl("screen").status, 3);
}

TEST_F(BridgeTest, ALongCommandTextIsCutAfter263Characters) {
  auto& bridge = Bridge();
  // 300 characters each; only the first 263 reach the translator.
  const std::string kept = "A1" + std::string(259, ' ') + "On" + std::string(37, 'x');     // "...On" ends at 263
  const std::string cut = "A1" + std::string(260, ' ') + "On" + std::string(36, 'x');      // "...O" ends at 263
  ASSERT_EQ(kept.size(), 300u);
  ASSERT_EQ(cut.size(), 300u);
  EXPECT_EQ(Request("3 --text " + Quote(kept)).out, "REPLY 0\n");
  EXPECT_TRUE(WaitForLine({"PC 04", "PC 66", "IF 6A", "PC 00", "IF 55", "PC 06", "PC 62"}));
  EXPECT_EQ(Request("3 --text " + Quote(cut)).out, "REPLY 0\n");
  EXPECT_EQ(world.Zorvctl("send 'B2 Off'").status, 0);
  ASSERT_TRUE(WaitForLine({"PC 06", "PC E3"}));
  const auto bytes = LineBytes(world.Trace("sim"));
  EXPECT_EQ(std::count(bytes.begin(), bytes.end(), "PC 66"), 1);  // the cut text sent nothing
  Close(bridge);
}

TEST_F(BridgeTest, RingTextsAndHailTests) {
  auto& bridge = Bridge();
  EXPECT_EQ(world.Zorvctl("send 'A1 Ringer'").status, 0);
  EXPECT_EQ(world.Zorvctl("send 'Ring 1'").status, 0);
  EXPECT_TRUE(WaitForLine({"PC EB"}));
  EXPECT_EQ(Request("4109 --hex 42").out, "REPLY 0\n");
  EXPECT_TRUE(WaitForLine({"PC 06", "PC E8"}));
  EXPECT_EQ(Request("4109 --hex 62").out, "REPLY 0\n");
  EXPECT_TRUE(WaitForLine({"PC 06", "PC 08"}));
  // "A1 Ringer" went nowhere: the ring byte is the first transmission after the status request.
  const auto bytes = LineBytes(world.Trace("sim"));
  const auto eb = std::find(bytes.begin(), bytes.end(), "PC EB");
  ASSERT_NE(eb, bytes.end());
  EXPECT_EQ(std::count_if(bytes.begin() + 16, eb, [](const std::string& b) { return b.rfind("PC", 0) == 0; }), 0);
  Close(bridge);
}

TEST_F(BridgeTest, ClockDownloadOnlyWithAPayload) {
  auto& bridge = Bridge();
  EXPECT_EQ(Request("14").out, "REPLY 0\n");
  EXPECT_EQ(Request("14 --u32 1").out, "REPLY 0\n");
  ASSERT_TRUE(WaitForLine({"IF 55"}));
  ASSERT_TRUE(WaitFor([&] {
    const auto b = LineBytes(world.Trace("sim"));
    return std::count(b.begin(), b.end(), "PC 9B") >= 1 && Contains(b, {"PC 00", "IF 55"});
  }));
  const auto bytes = LineBytes(world.Trace("sim"));
  EXPECT_EQ(std::count(bytes.begin(), bytes.end(), "PC 9B"), 1);  // code 14 without payload sent nothing
  const auto clock = std::find(bytes.begin(), bytes.end(), "PC 9B");
  ASSERT_LE(clock + 7, bytes.end());
  const int byte6 = std::stoi((clock + 6)->substr(3), nullptr, 16);
  EXPECT_EQ(byte6 & 1, 1);
  Close(bridge);
}

TEST_F(BridgeTest, TheTimeChangeMessageSetsTheInterfaceClock) {
  auto& bridge = Bridge();
  EXPECT_EQ(world.Zorvctl("timechange").status, 0);
  EXPECT_TRUE(WaitForLine({"PC 9B"}));
  EXPECT_TRUE(WaitFor([&] { return world.CommsLog().find("Message: System time change.") != std::string::npos; }));
  Close(bridge);
}

TEST_F(BridgeTest, RequestResults) {
  auto& bridge = Bridge();
  EXPECT_EQ(Request("4").out, "REPLY 0\n");  // no GUI window: nothing is sent
  EXPECT_EQ(Request("5").out, "REPLY 1\n");
  EXPECT_EQ(Request("4111").out, "REPLY 1\n");
  EXPECT_EQ(Request("4098").out, "REPLY 0\n");  // logs "Monitor open"
  ASSERT_TRUE(WaitFor([&] { return world.CommsLog().find("Monitor open") != std::string::npos; }));
  const std::string log = world.CommsLog();
  // Nothing was logged for 5 and 4111: the line before "Monitor open" is the one of request 4.
  const auto monitor = log.find("Monitor open");
  const auto before = log.rfind("PC Status request", monitor);
  ASSERT_NE(before, std::string::npos);
  EXPECT_EQ(log.substr(before, monitor - before).find('\n'), log.substr(before, monitor - before).rfind('\n'));
  // The text counted without its terminator loses its last character.
  EXPECT_EQ(Request("3 --text 'A1 On' --size 5").out, "REPLY 0\n");
  EXPECT_THAT(world.CommsLog(), HasSubstr("A1 O\r\n"));
  Close(bridge);
}

TEST_F(BridgeTest, StatusAdviseGoesToTheGuiWindow) {
  auto& gui = world.Start("gui", Quote(Bin("zorvctl")) + " window --class ZorvGUIClass --title GUI");
  ASSERT_TRUE(WaitFor([&] { return gui.Err().find("ready") != std::string::npos; }));
  auto& bridge = Bridge();
  // The interface's status reply (14 bytes, then zeros) is advised at start-up.
  ASSERT_TRUE(WaitFor([&] { return gui.Out().find("code=4 size=1024") != std::string::npos; }));
  const auto advised = [&] {
    const std::string out = gui.Out();
    std::size_t n = 0;
    for (auto at = out.find("code=4 size=1024"); at != std::string::npos; at = out.find("code=4 size=1024", at + 1)) ++n;
    return n;
  };
  // The status reply is advised twice (as received, then as the status table
  // it updated); wait until the start-up advises have all arrived.
  std::size_t before = advised();
  for (auto quiet = std::chrono::steady_clock::now(); std::chrono::steady_clock::now() - quiet < std::chrono::seconds(1);) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (advised() != before) {
      before = advised();
      quiet = std::chrono::steady_clock::now();
    }
  }
  EXPECT_EQ(Request("4").out, "REPLY 0\n");
  ASSERT_TRUE(WaitFor([&] { return advised() == before + 1; }));
  Close(bridge);
  gui.Signal("TERM");
  ASSERT_TRUE(gui.WaitEnd());
  const std::string out = gui.Out();
  // Up at start-up, the status tables, and the close.
  EXPECT_LT(out.find("COMMAND wParam=197 lParam=1"), out.find("code=4"));
  EXPECT_THAT(out, HasSubstr("COMMAND wParam=197 lParam=0"));
}

TEST_F(BridgeTest, TheCommunicationsTestReachesTheCommunicationsWindow) {
  auto& comms = world.Start("comms", Quote(Bin("zorvctl")) +
                                         " window --class ZorvClass --title 'Hestara(TM) Communications'");
  ASSERT_TRUE(WaitFor([&] { return comms.Err().find("ready") != std::string::npos; }));
  auto& bridge = Bridge();
  EXPECT_EQ(Request("4100").out, "REPLY 0\n");
  ASSERT_TRUE(WaitFor([&] { return comms.Out().find("code=" + std::to_string(0xCA100F)) != std::string::npos; }));
  comms.Signal("TERM");
  ASSERT_TRUE(comms.WaitEnd());
  const std::string out = comms.Out();
  const auto acknowledged = out.find("code=" + std::to_string(0xCB100F));
  const auto passed = out.find("code=" + std::to_string(0xCA100F) + " size=4 data=ff ff 01 00");
  ASSERT_NE(acknowledged, std::string::npos) << out;
  ASSERT_NE(passed, std::string::npos) << out;
  EXPECT_LT(acknowledged, passed);
  Close(bridge);
}

// In-process client windows (so that one window can register twice).
class Client : public hestara::platform::IWindowHandler {
 public:
  std::uint32_t OnCopyData(hestara::platform::WindowHandle, std::uint32_t code,
                           std::span<const std::uint8_t> data) override {
    std::lock_guard lock(mutex_);
    if (code == 18) uploads_.emplace_back(data.begin(), data.end());
    codes_.push_back(code);
    return 0;
  }
  std::vector<std::vector<std::uint8_t>> Uploads() {
    std::lock_guard lock(mutex_);
    return uploads_;
  }
  std::vector<std::uint32_t> Codes() {
    std::lock_guard lock(mutex_);
    return codes_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::vector<std::uint8_t>> uploads_;
  std::vector<std::uint32_t> codes_;
};

// Client windows served by a loop of this process.
class ClientWindows {
 public:
  explicit ClientWindows(BridgeWorld& world) {
    hestara::platform::PosixWindowOptions options;
    options.runtimeDir = (world.Dir() / "run").string();
    windows = hestara::platform::CreatePosixWindowSystem(options);
  }
  ~ClientWindows() { Stop(); }
  void Run() {
    loop_ = std::thread([this] { windows->Run(); });
  }
  void Stop() {
    if (!loop_.joinable()) return;
    windows->Quit(0);
    loop_.join();
    for (auto h : created_) windows->DestroyWindow(h);
    created_.clear();
  }
  hestara::platform::WindowHandle Create(const std::string& className, Client& client) {
    const auto h = windows->OpenWindow(className, className, client);
    created_.push_back(h);
    return h;
  }
  void Request(hestara::platform::WindowHandle from, std::uint32_t code) {
    const auto bridge = windows->LookUpWindow("ZorvClass", "Hestara(TM) Communications II");
    ASSERT_NE(bridge, 0u);
    std::uint32_t reply = 99;
    EXPECT_EQ(windows->SendCopyData(bridge, from, code, {}, &reply), hestara::platform::SendResult::kOk);
    EXPECT_EQ(reply, 0u);
  }
  std::unique_ptr<hestara::platform::IWindowSystem> windows;

 private:
  std::thread loop_;
  std::vector<hestara::platform::WindowHandle> created_;
};

TEST_F(BridgeTest, UploadsReachTheRegisteredClientsInChainOrder) {
  auto& bridge = Bridge();
  ClientWindows clients(world);
  ASSERT_TRUE(clients.windows);
  Client a, b, c;
  const auto ha = clients.Create("ClientA", a);
  const auto hb = clients.Create("ClientB", b);
  const auto hc = clients.Create("ClientC", c);
  clients.Run();
  clients.Request(ha, 1);
  clients.Request(ha, 1);
  clients.Request(hb, 1);
  clients.Request(hc, 1);
  clients.Request(hb, 2);
  ASSERT_EQ(world.SimControl("sim", "upload 01 62").status, 0);
  ASSERT_TRUE(WaitFor([&] { return !a.Uploads().empty() && !c.Uploads().empty(); }));
  ASSERT_EQ(world.SimControl("sim", "upload 02 66 62").status, 0);
  ASSERT_TRUE(WaitFor([&] { return a.Uploads().size() >= 2 && c.Uploads().size() >= 2; }));
  EXPECT_EQ(a.Uploads(), (std::vector<std::vector<std::uint8_t>>{{0x02, 0x01, 0x62}, {0x03, 0x02, 0x66, 0x62}}));
  EXPECT_EQ(c.Uploads(), a.Uploads());
  EXPECT_TRUE(b.Uploads().empty());
  clients.Stop();
  Close(bridge);
}

TEST_F(BridgeTest, AnUploadArrivesBeforeTheStatusAdviseItCaused) {
  auto& bridge = Bridge();
  ClientWindows clients(world);
  ASSERT_TRUE(clients.windows);
  Client gui;
  const auto h = clients.Create("ZorvGUIClass", gui);  // registered and the GUI window at once
  clients.Run();
  clients.Request(h, 1);
  // A status request of our own: once it is answered, whatever the bridge
  // handed over before has reached us.
  clients.Request(h, 4);
  const std::size_t before = gui.Codes().size();
  ASSERT_EQ(world.SimControl("sim", "powerline A1 On").status, 0);
  ASSERT_TRUE(WaitFor([&] {
    const auto codes = gui.Codes();
    return std::count(codes.begin() + static_cast<std::ptrdiff_t>(before), codes.end(), 4u) >= 1;
  }));
  const auto codes = gui.Codes();
  ASSERT_GT(codes.size(), before);
  EXPECT_EQ(codes[before], 18u);  // the upload first, then the advise it caused
  clients.Stop();
  Close(bridge);
}

// The lines of "comms.log", CR LF taken off.
std::vector<std::string> LogLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// Index of the first line starting with prefix, -1 if none.
int FirstLine(const std::vector<std::string>& lines, const std::string& prefix) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].rfind(prefix, 0) == 0) return static_cast<int>(i);
  }
  return -1;
}

// The communications log shows each received byte before what it caused:
// the status reply's last byte before the status store's line, an upload's
// last byte before its decoding, although the link holds its lines while a
// byte is on its way and the decoding runs inside that hold.
TEST_F(BridgeTest, TheCommunicationsLogShowsEachByteBeforeWhatItCaused) {
  auto& bridge = Bridge();
  ASSERT_EQ(world.SimControl("sim", "upload 02 66 62").status, 0);
  ASSERT_TRUE(WaitFor([&] { return FirstLine(LogLines(world.CommsLog()), "Bitmap: ") >= 0; }))
      << world.CommsLog();
  // Once the upload is decoded, the lines of its bytes have been queued too.
  ASSERT_TRUE(WaitFor([&] { return FirstLine(LogLines(world.CommsLog()), "Input Thread: Rev 3 of 3 bytes") >= 0; }))
      << world.CommsLog();
  const auto lines = LogLines(world.CommsLog());

  const int lastStatusByte = FirstLine(lines, "Input Thread: Rev 14 of 14 bytes");
  const int statusUpdate = FirstLine(lines, "Status Update");
  ASSERT_GE(lastStatusByte, 0) << world.CommsLog();
  ASSERT_GE(statusUpdate, 0) << world.CommsLog();
  EXPECT_LT(lastStatusByte, statusUpdate) << world.CommsLog();

  const int lastUploadByte = FirstLine(lines, "Input Thread: Rev 3 of 3 bytes");
  const int bytesLine = FirstLine(lines, "Bytes: ");
  const int bitmapLine = FirstLine(lines, "Bitmap: ");
  ASSERT_GE(bytesLine, 0) << world.CommsLog();
  EXPECT_LT(lastUploadByte, bytesLine) << world.CommsLog();
  EXPECT_LT(bytesLine, bitmapLine) << world.CommsLog();
  // The received byte's own line comes right before its count line.
  ASSERT_GT(lastUploadByte, 0);
  EXPECT_EQ(lines[static_cast<std::size_t>(lastUploadByte) - 1], "Input Thread: Rev 62") << world.CommsLog();
  Close(bridge);
}

TEST_F(BridgeTest, PortChange) {
  world.StartSimulator("second");
  world.MapPort(3, world.SimLine("second"));
  auto& bridge = Bridge();
  // Not a valid port: the message, nothing changes.
  EXPECT_EQ(Request("4112 --text '5 COM5'").out, "REPLY 0\n");
  ASSERT_TRUE(WaitFor([&] { return bridge.Err().find("COM5 is not a valid com port.") != std::string::npos; }));
  EXPECT_EQ(world.ReadComIndex(), "2");
  // A valid free port: the link switches and "COM_Index" is written.
  EXPECT_EQ(Request("4112 --text '3 COM3'").out, "REPLY 0\n");
  EXPECT_EQ(world.ReadComIndex(), "3");
  EXPECT_EQ(world.Zorvctl("settings get ComPort").out, "3\n");
  EXPECT_EQ(world.Zorvctl("send 'B2 Off'").status, 0);
  EXPECT_TRUE(WaitForLine({"PC 06", "PC E3"}, "second")) << world.Trace("second");
  Close(bridge);
}

TEST_F(BridgeTest, CloseAndSignalsTellTheGuiAndWriteTheStatusFile) {
  for (const std::string how : {"close", "TERM", "INT", "HUP", "QUIT", "USR1"}) {
    SCOPED_TRACE(how);
    std::filesystem::remove(world.Work() / "Device.sts");
    auto& gui = world.Start("gui-" + how, Quote(Bin("zorvctl")) + " window --class ZorvGUIClass --title GUI");
    ASSERT_TRUE(WaitFor([&] { return gui.Err().find("ready") != std::string::npos; }));
    auto& bridge = world.StartBridge("", "gantrel-" + how);
    ASSERT_TRUE(world.WaitRunning(bridge)) << bridge.Err();
    if (how == "close") {
      EXPECT_EQ(world.Zorvctl("close").status, 0);
      world.Zorvctl("close");  // a second close: nothing more (or no bridge any more)
    } else {
      bridge.Signal(how);
    }
    ASSERT_TRUE(bridge.WaitEnd());
    EXPECT_EQ(bridge.ExitStatus(), 0) << bridge.Err();
    EXPECT_EQ(std::filesystem::file_size(world.Work() / "Device.sts"), 5376u);
    gui.Signal("TERM");
    ASSERT_TRUE(gui.WaitEnd());
    const std::string out = gui.Out();
    const auto first = out.find("COMMAND wParam=197 lParam=0");
    EXPECT_NE(first, std::string::npos) << out;
    EXPECT_EQ(out.find("COMMAND wParam=197 lParam=0", first + 1), std::string::npos) << out;
  }
}

// A standard error whose reader has gone (a log pipe that ended): the bridge
// carries on, serves, and closes in order with its table saved.
TEST_F(BridgeTest, AStandardErrorWithoutAReaderDoesNotEndTheBridge) {
  const fs::path pipe = world.Dir() / "stderr.pipe";
  const fs::path first = world.Dir() / "first.line";
  ASSERT_EQ(std::system(("mkfifo " + Quote(pipe.string())).c_str()), 0);
  // The reader takes the first line and goes.
  ASSERT_EQ(std::system(("( head -n 1 < " + Quote(pipe.string()) + " > " + Quote(first.string() + ".tmp") +
                         "; mv " + Quote(first.string() + ".tmp") + " " + Quote(first.string()) + " ) &")
                            .c_str()),
            0);
  std::filesystem::remove(world.Work() / "Device.sts");
  auto& bridge = world.Start("gantrel-pipe", "sh -c " + Quote("exec " + Quote(Bin("gantrel")) + " --show-tray 2>" +
                                                              Quote(pipe.string())));
  ASSERT_TRUE(WaitFor([&] { return fs::exists(first); }));
  ASSERT_TRUE(WaitFor([&] { return world.Zorvctl("request 1").out == "REPLY 0\n" || bridge.Ended(); }));
  // Every command changes the tray icon, and --show-tray writes each change to standard error.
  for (const char* text : {"'A1 On'", "'A2 On'"}) EXPECT_EQ(world.Zorvctl(std::string("send ") + text).status, 0);
  EXPECT_TRUE(WaitForLine({"PC 06", "PC 62"}));
  EXPECT_EQ(world.Zorvctl("close").status, 0);
  ASSERT_TRUE(bridge.WaitEnd());
  EXPECT_EQ(bridge.ExitStatus(), 0);
  EXPECT_EQ(std::filesystem::file_size(world.Work() / "Device.sts"), 5376u);
}

TEST_F(BridgeTest, MenuExitEndsTheBridge) {
  auto& bridge = Bridge();
  EXPECT_EQ(world.Zorvctl("menu 32771").status, 0);
  ASSERT_TRUE(bridge.WaitEnd());
  EXPECT_EQ(bridge.ExitStatus(), 0);
}

TEST_F(BridgeTest, SecondStart) {
  auto& bridge = Bridge();
  // Without a command text: a clear message, and the start fails.
  const auto again = world.Run("gantrel", "");
  EXPECT_EQ(again.status, 1);
  EXPECT_THAT(again.err, HasSubstr("a bridge is already running"));
  // With one: handed over as a client command.
  const auto handed = world.Run("gantrel", "C3 On");
  EXPECT_EQ(handed.status, 0) << handed.err;
  EXPECT_TRUE(WaitForLine({"PC 04", "PC 22"})) << world.Trace("sim");  // C3 = 2/2
  // A bridge with its own runtime directory cannot share the port: it finds
  // the port locked and fails to start, or (where the device refuses even the
  // probe) runs without a port.
  const std::string otherRun = Quote((world.Dir() / "other-run").string());
  auto& other = world.StartBridge("--runtime-dir " + otherRun, "other");
  ASSERT_TRUE(WaitFor([&] {
    return other.Ended() || other.Err().find("bridge running without a port") != std::string::npos;
  }));
  EXPECT_THAT(other.Err(), Not(HasSubstr("bridge running on")));
  if (other.Ended()) {
    EXPECT_EQ(other.ExitStatus(), 1);
    EXPECT_THAT(other.Err(), HasSubstr("Unable to get Com port!"));
    EXPECT_THAT(other.Err(), HasSubstr("is held by another program"));
  } else {
    EXPECT_EQ(world.Zorvctl("close --runtime-dir " + otherRun).status, 0);
    EXPECT_TRUE(other.WaitEnd());
  }
  Close(bridge);
}

TEST(BridgeStart, WithoutAValidPortTheBridgeServesClientsUntilAPortChange) {
  BridgeWorld world;
  world.Setting("WorkingDirectory", world.Work().string() + "/");
  world.MapPort(2, (world.Dir() / "absent").string());  // "COM_Index" missing, COM2 absent
  auto& bridge = world.StartBridge();
  ASSERT_TRUE(WaitFor([&] { return bridge.Err().find("bridge running without a port") != std::string::npos; }))
      << bridge.Err();
  EXPECT_THAT(bridge.Err(), HasSubstr("notice: ERROR: Invalid COM port selected"));
  EXPECT_EQ(world.Zorvctl("request 1").out, "REPLY 0\n");
  EXPECT_EQ(world.Zorvctl("close").status, 0);
  ASSERT_TRUE(bridge.WaitEnd());
  EXPECT_EQ(bridge.ExitStatus(), 0);
}

TEST(BridgeStart, RegistrationSwitchesHaveNothingToDo) {
  BridgeWorld world;
  for (const char* args : {"/RegServer", "-unregserver"}) {
    const auto r = world.Run("gantrel", args);
    EXPECT_EQ(r.status, 0);
    EXPECT_THAT(r.out, HasSubstr("nothing to register"));
  }
  EXPECT_FALSE(std::filesystem::exists(world.Dir() / "settings.reg"));
}

// A bridge that is stopped (Ctrl-Z, SIGSTOP): zorvctl says that it is not
// answering (not that there is none), and a second bridge says that the port
// is held. Once it runs again, it serves as before.
TEST_F(BridgeTest, AStoppedBridgeIsNotAnsweringAndHoldsItsPort) {
  auto& bridge = Bridge();
  ASSERT_TRUE(e2e_process::StopAndWait(bridge.Pid()));
  const auto send = world.Zorvctl("send 'A1 On'");
  EXPECT_EQ(send.status, 4);
  EXPECT_THAT(send.err, HasSubstr("the bridge is not answering"));
  EXPECT_THAT(send.err, Not(HasSubstr("no bridge window")));
  const auto second = world.Run("gantrel", "");
  EXPECT_EQ(second.status, 1);
  EXPECT_THAT(second.err, HasSubstr("did not answer"));
  EXPECT_THAT(second.err, HasSubstr("COM2 (" + world.SimLine("sim") + ") is held by another program"));
  bridge.Signal("CONT");
  EXPECT_EQ(world.Zorvctl("send 'A2 On'").status, 0);
  Close(bridge);
}

TEST(BridgeStart, GivenNoBridgeZorvctlSaysSoAndNamesAnUnknownSubcommand) {
  BridgeWorld world;
  const auto none = world.Zorvctl("send 'A1 On'");
  EXPECT_EQ(none.status, 3);
  EXPECT_THAT(none.err, HasSubstr("no bridge window"));
  const auto unknown = world.Zorvctl("frobnicate now");
  EXPECT_EQ(unknown.status, 2);
  EXPECT_THAT(unknown.err, HasSubstr("unknown subcommand \"frobnicate\""));
}

TEST(BridgeStart, SimulatorOptionsWithoutSimulateAreRefused) {
  BridgeWorld world;
  const auto r = world.Run("gantrel", "--simulate-trace " + Quote((world.Dir() / "line.trace").string()));
  EXPECT_EQ(r.status, 2);
  EXPECT_THAT(r.err, HasSubstr("--simulate-trace belongs to --simulate"));
  EXPECT_FALSE(std::filesystem::exists(world.Dir() / "line.trace"));
}

// A --simulate run's fresh directory goes after a clean exit, unless kept.
TEST(BridgeStart, SimulateRemovesItsFreshDirectoryAfterACleanExit) {
  BridgeWorld world;
  auto& bridge = world.StartBridge("--simulate");
  ASSERT_TRUE(world.WaitRunning(bridge)) << bridge.Err();
  const std::string err = bridge.Err();
  const auto at = err.find("fresh working directory ");
  ASSERT_NE(at, std::string::npos) << err;
  const std::string dir = err.substr(at + 24, err.find(' ', at + 24) - at - 24);
  EXPECT_TRUE(std::filesystem::exists(dir));
  EXPECT_EQ(world.Zorvctl("close").status, 0);
  ASSERT_TRUE(bridge.WaitEnd());
  EXPECT_EQ(bridge.ExitStatus(), 0);
  EXPECT_FALSE(std::filesystem::exists(dir)) << dir;
  EXPECT_THAT(bridge.Err(), HasSubstr("is removed (--keep-simulate-dir keeps it)"));
}

TEST(BridgeStart, SimulateWithoutSettingsRunsInAFreshDirectory) {
  BridgeWorld world;
  auto& bridge = world.StartBridge("--simulate --keep-simulate-dir --simulate-trace " +
                                   Quote((world.Dir() / "line.trace").string()));
  ASSERT_TRUE(world.WaitRunning(bridge)) << bridge.Err();
  const std::string err = bridge.Err();
  const auto at = err.find("fresh working directory ");
  ASSERT_NE(at, std::string::npos) << err;
  const std::string dir = err.substr(at + 24, err.find(' ', at + 24) - at - 24);
  EXPECT_FALSE(std::filesystem::exists(world.Dir() / "settings.reg"));  // the usual settings file stays untouched
  EXPECT_EQ(world.Zorvctl("send 'A1 On'").status, 0);
  ASSERT_TRUE(WaitFor([&] { return Contains(LineBytes(ReadFile(world.Dir() / "line.trace")), {"PC 06", "PC 62"}); }));
  EXPECT_EQ(world.Zorvctl("close").status, 0);
  ASSERT_TRUE(bridge.WaitEnd());
  EXPECT_EQ(bridge.ExitStatus(), 0);
  EXPECT_TRUE(std::filesystem::exists(dir + "Device.sts")) << dir;
  EXPECT_TRUE(std::filesystem::exists(dir + "comms.log")) << dir;
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace
}  // namespace gantrel_e2e
