// ridevadi as a process: who gets notified, requests that fail and change
// nothing, malformed frames, a reflecting line, a poll that crosses a
// transmission, the port shared with gantrel, and a driver started again.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <string>
#include <vector>

#include "platform/device_wire.h"
#include "platform/posix/endpoint.h"
#include "tests/e2e/driver_process.h"
#include "tests/e2e/gantrel_process.h"

namespace {

using namespace ridevadi::testing;
namespace dw = hestara::platform::posix::device_wire;

class DriverBehaviour : public ::testing::Test {
 protected:
  // The simulator comes first because the driver opens the simulator's line. Returning only after
  // WaitServing lets a test open the device at once. With reflect, the line also sends the
  // driver's own bytes back to it.
  void Start(bool reflect = false) {
    ASSERT_TRUE(world_.StartSim("RV22T", reflect));
    world_.StartDriver();
    ASSERT_TRUE(world_.WaitServing()) << world_.DriverErr();
  }
  DriverWorld world_;
};

TEST_F(DriverBehaviour, OnlyTheRegisteredWindowAndOpenWatchSlotsAreNotified) {
  Start();
  TestBridge bridge(world_.RunDir()), watcher(world_.RunDir()), bystander(world_.RunDir());
  ASSERT_TRUE(bridge.Open() && watcher.Open() && bystander.Open());
  // Three kinds of client: the bridge holds the registration, the watcher takes a watch slot
  // through the third argument 0x8003, and the bystander merely has the device open.
  ASSERT_TRUE(bridge.Register());
  ASSERT_TRUE(watcher.Register(watcher.Window(), watcher.Message(), 0x8003));
  ASSERT_EQ(world_.Ctl({"macro", "00", "40"}).status, 0);
  ASSERT_TRUE(bridge.Notified());
  ASSERT_TRUE(watcher.Notified());
  ASSERT_TRUE(bridge.Flags(0, 0));

  watcher.Close();  // its slot ends with the handle
  bridge.Close();   // the registration outlives the bridge's handle (a port change)
  // The bridge opens again but does not register again, so the next notification can come only
  // from the registration made before its handle was closed.
  ASSERT_TRUE(bridge.Open());
  ASSERT_EQ(world_.Ctl({"macro", "00", "41"}).status, 0);
  const auto d = bridge.Notified();
  ASSERT_TRUE(d);
  // The second macro is 41 where the first was 40, so a leftover of the first notification cannot
  // pass for the new one.
  EXPECT_EQ(Hex(d->bBuffer, 2), "00 41");
  // The bridge has been notified by now, so the silence of the watcher is measured after the event
  // and not before it.
  EXPECT_TRUE(watcher.Quiet(std::chrono::milliseconds(500)));
  EXPECT_EQ(bystander.Notifications(), 0);
}

TEST_F(DriverBehaviour, UnknownCodesAndWronglySizedRequestsFailAndChangeNothing) {
  Start();
  TestBridge bridge(world_.RunDir());
  ASSERT_TRUE(bridge.Open());
  ASSERT_TRUE(bridge.Register());
  // Flags and a checksum other than zero go in first, so that a refused request which reset or
  // overwrote the block would show in the comparison.
  ASSERT_TRUE(bridge.Flags(hestara::kTxStarted, 0, 0x6A));
  const auto before = hestara::PackDriverData(bridge.Block());
  Bytes block(before.begin(), before.end());
  Bytes badFlag = block;
  // The first byte of the packed block is bTransmitFlags. This block has the right size, so it is
  // the value 4 alone that gets it refused.
  badFlag[0] = 4;
  struct Case {
    const char* what;
    std::uint32_t code;
    Bytes in;
    std::size_t out;
  } cases[] = {{"code 1", 1, {}, 0},
               {"code 7", 7, {1}, 0},
               {"code 3 of 4 bytes", 3, Bytes(4), 0},
               {"code 5 into 100 bytes", 5, {}, 100},
               {"code 6 of 261 bytes", 6, Bytes(block.begin(), block.end() - 1), 0},
               {"code 6 with bTransmitFlags 4", 6, badFlag, 0},
               {"code 4 of 300 bytes", 4, Bytes(300, 0x04), 0}};
  for (const auto& c : cases) {
    EXPECT_FALSE(bridge.Call(c.code, c.in, c.out)) << c.what;
    // The block is read back after each request, so a change is reported under the case that made
    // it.
    const auto now = hestara::PackDriverData(bridge.Block());
    EXPECT_EQ(Bytes(now.begin(), now.end()), block) << c.what;
  }
  EXPECT_EQ(TraceBytes(world_.SimTrace()).size(), 0u);  // nothing reached the line
  EXPECT_TRUE(bridge.Quiet(std::chrono::milliseconds(200)));
}

TEST_F(DriverBehaviour, MalformedFramesAreDroppedAndTheDriverServesOn) {
  Start();
  namespace ep = hestara::platform::posix::endpoint;
  ep::Fd fd;
  // A bare connection is used because TestBridge would put a proper frame around whatever it
  // sends.
  ASSERT_EQ(ep::Connect(world_.RunDir() + "/RIDEVADI.VXD", &fd, nullptr), ep::ConnectStatus::kOk);
  const Bytes bad = {'H', 'S', 'W', '1', 1, 0, 0, 0, 0, 0, 0, 0};
  // MSG_NOSIGNAL turns a connection the driver has already closed into a failed send; without it
  // SIGPIPE would end the test program.
  ASSERT_EQ(::send(fd.get(), bad.data(), bad.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bad.size()));
  EXPECT_TRUE(WaitUntil([&] { return world_.DriverErr().find("frame dropped: bad magic") != std::string::npos; }))
      << world_.DriverErr();
  TestBridge bridge(world_.RunDir());
  ASSERT_TRUE(bridge.Open());
  // A field read through a new client shows that the driver still answers whole requests after the
  // bad frame, not merely that it accepts connections.
  EXPECT_EQ(bridge.Block().bInterface, hestara::kModelRV22T);
}

TEST_F(DriverBehaviour, APollThatCrossesATransmissionIsKeptAtBPos) {
  Start();
  TestBridge bridge(world_.RunDir());
  ASSERT_TRUE(bridge.Open());
  ASSERT_TRUE(bridge.Register());
  // The block now says that a transmission is under way and that the checksum 6A is awaited,
  // though no bytes were sent; the next byte from the line meets that state.
  ASSERT_TRUE(bridge.Flags(hestara::kTxStarted, 0, 0x6A));
  ASSERT_EQ(world_.Ctl({"fault", "noise", "5A"}).status, 0);
  const auto d = bridge.Notified();
  ASSERT_TRUE(d) << world_.DriverTrace();
  // 5A is not the awaited 6A, so the transmission stays started and nothing counts as received;
  // the byte itself is found in the buffer at bPos.
  EXPECT_EQ(d->bTransmitFlags, hestara::kTxStarted);
  EXPECT_EQ(d->bReceivedFlags, 0);
  EXPECT_EQ(d->bBuffer[d->bPos], 0x5A);
}

TEST_F(DriverBehaviour, WithAReflectingLineTheEchoesAreDropped) {
  Start(/*reflect=*/true);
  TestBridge bridge(world_.RunDir());
  ASSERT_TRUE(bridge.Open());
  ASSERT_TRUE(bridge.Register());
  ASSERT_TRUE(bridge.Flags(hestara::kTxStarted, 0, 0x6A, /*inform=*/2));
  // The reflected 04 and 66 arrive before the interface's checksum. Were they not dropped, 04
  // would be compared with 6A and the match below would not come.
  ASSERT_TRUE(bridge.Send({0x04, 0x66}));
  auto d = bridge.Notified();
  ASSERT_TRUE(d) << world_.DriverTrace();
  EXPECT_EQ(d->bTransmitFlags, hestara::kTxChecksumMatched);
  ASSERT_TRUE(bridge.Send({0x00}));  // a one-byte reply: the field stays a switch
  d = bridge.Notified();
  ASSERT_TRUE(d) << world_.DriverTrace();
  EXPECT_EQ(d->bTransmitFlags, hestara::kTxReady);
  // The simulator traces a byte once it has gone: wait for the last one.
  EXPECT_TRUE(WaitUntil([&] {
    // IF 04, IF 66 and IF 00 are the echoes; IF 6A and IF 55 are the interface's own answers.
    return gantrel_e2e::Contains(TraceBytes(world_.SimTrace()),
                                 {"PC 04", "IF 04", "PC 66", "IF 66", "IF 6A", "PC 00", "IF 00", "IF 55"});
  })) << world_.SimTrace();
}

TEST_F(DriverBehaviour, ADriverStartedAgainIsFoundByANewOpenAndARunningOneIsNotReplaced) {
  Start();
  auto& second = world_.StartDriver({"--line", world_.Line()}, "second");
  // The refused driver has to end by itself with 1 while the first goes on serving, which the
  // bridge opened below relies on.
  EXPECT_EQ(second.Exit(), 1);
  EXPECT_NE(world_.DriverErr("second").find("already served by a running driver"), std::string::npos)
      << world_.DriverErr("second");

  TestBridge bridge(world_.RunDir());
  ASSERT_TRUE(bridge.Open());
  ASSERT_TRUE(bridge.Register());
  world_.DriverErr();
  // Killed: its socket is left behind, stale.
  {
    auto& first = *world_.FirstDriver();
    // SIGKILL cannot be caught, so the driver has no chance to remove its socket. Exit then waits
    // for its end, so the call below meets a dead process.
    first.Signal(SIGKILL);
    first.Exit();
  }
  EXPECT_FALSE(bridge.Call(hestara::kIoctlReadBlock, {}, hestara::kDrvDataSize));
  world_.StartDriver({"--line", world_.Line()}, "third");
  ASSERT_TRUE(WaitUntil([&] { return world_.DriverErr("third").find(") open\n") != std::string::npos; }))
      << world_.DriverErr("third");
  // The old handle belongs to the killed process and the registration went with it, so both are
  // made anew before a notification can arrive.
  bridge.Close();
  ASSERT_TRUE(bridge.Open());
  ASSERT_TRUE(bridge.Register());
  ASSERT_EQ(world_.Ctl({"macro", "00", "42"}).status, 0);
  EXPECT_TRUE(bridge.Notified());
}

TEST_F(DriverBehaviour, SigtermEndsItCleanlyAndRemovesTheDevice) {
  Start();
  auto& driver = *world_.FirstDriver();
  driver.Signal(SIGTERM);
  // Waiting for the exit first matters: the device is removed on the way out, and an earlier look
  // could still find it.
  EXPECT_EQ(driver.Exit(), 0);
  EXPECT_FALSE(std::filesystem::exists(world_.RunDir() + "/RIDEVADI.VXD"));
  EXPECT_NE(world_.DriverErr().find("removed"), std::string::npos);
}

// The serial port is exclusive between the two programs, both ways round.
TEST(DriverAndBridge, GantrelAndRidevadiNeverHoldTheSamePort) {
  gantrel_e2e::BridgeWorld world;
  world.StartSimulator("sim");
  world.StandardSettings();
  world.ComIndex(2);
  // No --line is given, so the driver takes its port from the settings, the same COM2 that gantrel
  // uses.
  const std::string ridevadi = gantrel_e2e::Quote(gantrel_e2e::Bin("ridevadi")) + " --runtime-dir " +
                               gantrel_e2e::Quote((world.Dir() / "run").string());
  {
    auto& driver = world.Start("ridevadi", ridevadi);
    ASSERT_TRUE(gantrel_e2e::WaitFor([&] { return driver.Err().find(") open\n") != std::string::npos; }))
        << driver.Err();
    auto& bridge = world.StartBridge();
    ASSERT_TRUE(bridge.WaitEnd());
    EXPECT_EQ(bridge.ExitStatus(), 1);
    EXPECT_NE(bridge.Err().find("is held by another program"), std::string::npos) << bridge.Err();
    driver.Signal("TERM");
    // The driver must have ended before gantrel starts again, or the port would still be held and
    // the second half would fail for the wrong reason.
    ASSERT_TRUE(driver.WaitEnd());
  }
  auto& bridge = world.StartBridge("", "gantrel2");
  ASSERT_TRUE(world.WaitRunning(bridge)) << bridge.Err();
  auto& driver = world.Start("ridevadi2", ridevadi);
  // Both texts are required, so a failure to open COM2 for another reason does not pass.
  EXPECT_TRUE(gantrel_e2e::WaitFor([&] {
    return driver.Err().find("cannot open COM2") != std::string::npos &&
           driver.Err().find("held by another program") != std::string::npos;
  })) << driver.Err();
}

}  // namespace

namespace {

TEST(DriverAndBridge, AChangedComIndexAtTheNextOpenMovesTheDriverToTheNewPort) {
  gantrel_e2e::BridgeWorld world;
  world.StartSimulator("a");
  world.StartSimulator("b");
  world.MapPort(2, world.SimLine("a"));
  world.MapPort(3, world.SimLine("b"));
  world.ComIndex(2);
  const std::string run = (world.Dir() / "run").string();
  auto& driver = world.Start("ridevadi", gantrel_e2e::Quote(gantrel_e2e::Bin("ridevadi")) + " --runtime-dir " +
                                             gantrel_e2e::Quote(run));
  ASSERT_TRUE(gantrel_e2e::WaitFor([&] { return driver.Err().find(") open\n") != std::string::npos; })) << driver.Err();
  TestBridge bridge(run);
  ASSERT_TRUE(bridge.Open());
  ASSERT_TRUE(bridge.Register());
  ASSERT_TRUE(bridge.Send({0x04, 0x66}));
  // Seeing 66 on line a proves that the driver began there, so the later move is a real one.
  EXPECT_TRUE(gantrel_e2e::WaitFor([&] { return world.Trace("a").find("PC 66") != std::string::npos; }));

  // The port change: "COM_Index" is written, then the handle closed and opened again.
  world.ComIndex(3);
  bridge.Close();
  ASSERT_TRUE(bridge.Open());
  ASSERT_TRUE(gantrel_e2e::WaitFor([&] { return driver.Err().find("line COM3") != std::string::npos; }))
      << driver.Err();
  // Send is repeated until it succeeds, so a refusal while the port is changing does not fail the
  // test.
  ASSERT_TRUE(gantrel_e2e::WaitFor([&] { return bridge.Send({0x04, 0x67}); }));
  EXPECT_TRUE(gantrel_e2e::WaitFor([&] { return world.Trace("b").find("PC 67") != std::string::npos; }));
  // 67 was never sent before the move, so its absence from a, checked once b has shown it, means
  // the old port was left.
  EXPECT_EQ(world.Trace("a").find("PC 67"), std::string::npos);
}

}  // namespace
