// gantrel as a process on rv22t-sim: the queries that the status table makes
// while it takes in heard traffic go out on the line.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/e2e/gantrel_process.h"

namespace gantrel_e2e {
namespace {

class StatusQueryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    world.StartSimulator("sim");
    world.StandardSettings();
    world.ComIndex(2);
  }
  bool WaitForLine(const std::vector<std::string>& bytes) {
    return WaitFor([&] { return Contains(LineBytes(world.Trace("sim")), bytes); });
  }

  BridgeWorld world;
};

TEST_F(StatusQueryTest, AnExtendedStatusRequestHeardFromATwoWayModuleIsAnsweredWithItsQueryOnTheLine) {
  auto& bridge = world.StartBridge();
  ASSERT_TRUE(world.WaitRunning(bridge)) << bridge.Err();
  ASSERT_TRUE(WaitForLine({"PC 00"})) << world.Trace("sim");

  // Extended command 37 with data bit 4 from A2: the bridge asks A2 with
  // "A2 Extended Code 023b", one extended chunk (house A, unit code of 2).
  ASSERT_EQ(world.SimControl("sim", "powerline A2 Extended Code 1037").status, 0);
  EXPECT_TRUE(WaitFor([&] { return world.CommsLog().find("A2 Extended Code 023b") != std::string::npos; }))
      << world.CommsLog();
  EXPECT_TRUE(WaitForLine({"PC 07", "PC 67", "PC 0E", "PC 02", "PC 3B"})) << world.Trace("sim");
  EXPECT_TRUE(WaitForLine({"PC 07", "PC 67", "PC 0E", "PC 02", "PC 3B", "IF B9", "PC 00", "IF 55"}))
      << world.Trace("sim");

  EXPECT_EQ(world.Zorvctl("close").status, 0);
  EXPECT_TRUE(bridge.WaitEnd());
  EXPECT_EQ(bridge.ExitStatus(), 0) << bridge.Err();
}

}  // namespace
}  // namespace gantrel_e2e
