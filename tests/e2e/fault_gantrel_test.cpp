// The real gantrel on rv22t-sim, with zorvctl as the client, through faults on
// the line: noise and a poll storm, and a simulator that is killed and started
// again on the same line. zorvctl's "A1 On" still completes afterwards.
#include <gtest/gtest.h>

#include "tests/e2e/gantrel_process.h"

namespace gantrel_e2e {
namespace {

class BridgeThroughFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    sim = &world.StartSimulator("sim");
    world.StandardSettings();
    world.ComIndex(2);
    ASSERT_TRUE(SimAnswers());
    ASSERT_EQ(world.SimControl("sim", "module A1 lamp").status, 0);
    ASSERT_EQ(world.SimControl("sim", "module A2 lamp").status, 0);
  }
  bool SimAnswers(const std::string& name = "sim") {
    return WaitFor([&] { return world.SimControl(name, "state").status == 0; });
  }
  bool WaitForLine(const std::vector<std::string>& bytes, const std::string& name = "sim") {
    return WaitFor([&] { return Contains(LineBytes(world.Trace(name)), bytes); });
  }
  // Another simulator on the line of "sim", with a control socket and trace of its own.
  Background& Successor(const std::string& name, const std::string& startCommand) {
    const auto dir = world.Dir();
    return world.Start(name, Quote(Bin("rv22t-sim")) + " --link " + Quote(world.SimLine("sim")) + " --trace " +
                                 Quote((dir / (name + ".trace")).string()) + " --control " +
                                 Quote((dir / (name + ".ctl")).string()) + " --command " + Quote(startCommand));
  }
  int Level(const std::string& address, const std::string& name = "sim") {
    const auto state = world.SimControl(name, "state").out;
    const auto at = state.find(" " + address + "=lamp:");
    return at == std::string::npos ? -1 : std::atoi(state.c_str() + at + address.size() + 7);
  }
  BridgeWorld world;
  Background* sim = nullptr;
};

const std::vector<std::string> kA1On = {"PC 04", "PC 66", "IF 6A", "PC 00", "IF 55",
                                        "PC 06", "PC 62", "IF 68", "PC 00", "IF 55"};

TEST_F(BridgeThroughFaults, SendStillCompletesAfterNoiseAndAPollStorm) {
  auto& bridge = world.StartBridge();
  ASSERT_TRUE(world.WaitRunning(bridge)) << bridge.Err();
  ASSERT_TRUE(WaitForLine({"PC 8B"}));

  ASSERT_EQ(world.SimControl("sim", "fault noise 37 12 FF 00").status, 0);
  ASSERT_EQ(world.SimControl("sim", "fault noise 5A 5A 5A 5A 5A 5A 5A 5A").status, 0);
  ASSERT_EQ(world.SimControl("sim", "powerline A2 On").status, 0);
  ASSERT_EQ(world.SimControl("sim", "fault noise 5A 5A 5A 5A").status, 0);
  ASSERT_TRUE(WaitForLine({"IF 5A", "PC C3"})) << world.Trace("sim");

  const auto reply = world.Zorvctl("send 'A1 On'");
  EXPECT_EQ(reply.status, 0) << reply.err;
  EXPECT_EQ(reply.out, "REPLY 0\n");
  EXPECT_TRUE(WaitForLine(kA1On)) << world.Trace("sim");
  EXPECT_TRUE(WaitFor([&] { return Level("A1") == 100; }));
  EXPECT_FALSE(bridge.Ended()) << bridge.Err();
}

TEST_F(BridgeThroughFaults, ACommandSentWhileTheSimulatorIsAwayReachesItsSuccessor) {
  auto& bridge = world.StartBridge();
  ASSERT_TRUE(world.WaitRunning(bridge)) << bridge.Err();
  ASSERT_TRUE(WaitForLine({"PC 8B"}));

  sim->Signal("KILL");
  ASSERT_TRUE(sim->WaitEnd());
  // Its link is left behind, pointing at a pseudo-terminal number any program
  // may get next: take it away, as an unplugged adapter's device node goes.
  fs::remove(world.SimLine("sim"));
  const auto reply = world.Zorvctl("send 'A1 On'");
  EXPECT_EQ(reply.status, 0) << reply.err;
  EXPECT_EQ(reply.out, "REPLY 0\n");

  auto& successor = Successor("sim2", "module A1 lamp");  // the same line
  ASSERT_TRUE(successor.Started());
  ASSERT_TRUE(SimAnswers("sim2"));
  EXPECT_TRUE(WaitForLine(kA1On, "sim2")) << world.Trace("sim2");
  EXPECT_TRUE(WaitFor([&] { return Level("A1", "sim2") == 100; }));
  EXPECT_FALSE(bridge.Ended()) << bridge.Err();
}

}  // namespace
}  // namespace gantrel_e2e
