// brevlin --simulate with its children, and the two bridges together: side
// by side on two simulated interfaces, each with its own runtime directory,
// settings file and working directory; on one runtime directory the second
// to start hands its command text to the first.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/brevlin_process.h"

namespace {

using namespace brevlin_e2e;
using ::testing::HasSubstr;
using ::testing::Not;

// The directory named after "prefix" in a line of standard error, up to the blank or comma.
std::string Named(const std::string& err, const std::string& prefix) {
  // An absent prefix gives an empty string, which the callers rule out with an ASSERT before they
  // use the path. With ") on " as the prefix, "(x) on /tmp/r/line, up" gives "/tmp/r/line". When
  // no blank or comma follows, npos - from is still larger than the rest of the text, so substr
  // stops at its end; a newline does not stop it.
  const auto at = err.find(prefix);
  if (at == std::string::npos) return {};
  const auto from = at + prefix.size();
  return err.substr(from, err.find_first_of(" ,", from) - from);
}

TEST(BrevlinSimulate, TheModelOfTheInterfaceSettingIsSimulatedAndTheRunsDirectoriesGoAtTheEnd) {
  BrevlinWorld world;
  // Both settings are written before the start, so brevlin finds them when it picks the model.
  // RP20T is not what a run without settings simulates (RV22T), so a default would show.
  world.Setting("WorkingDirectory", world.Work().string() + "/");
  world.Setting("Interface", "RP20T");
  const auto trace = world.Dir() / "line.trace";
  auto& bridge = world.Start("brevlin", Quote(Bin("brevlin")) + " --simulate --simulate-trace " + Quote(trace.string()));
  ASSERT_TRUE(world.WaitWindow(bridge)) << bridge.Err();
  EXPECT_THAT(bridge.Err(), HasSubstr("simulated RP20T interface"));
  const std::string line = Named(bridge.Err(), ") on ");
  // An empty path has to stop the test here: its parent would be empty too, and the last check,
  // that the directory is gone, would pass without having looked at anything.
  ASSERT_FALSE(line.empty()) << bridge.Err();
  // The RP20T's status request, on the run's own line, not in the runtime directory.
  ASSERT_TRUE(WaitFor([&] { return Contains(LineBytes(ReadFile(trace)), {"PC 6B"}); })) << bridge.Err();
  EXPECT_FALSE(fs::exists(world.Dir() / "run" / "RIDEVADI.VXD"));
  // No house command precedes unit 1, so the bridge uses the house it starts with, A: the bytes
  // are 04 and 66, and the interface answers with their sum, 6A.
  world.Menu(kMenuUnit1);
  ASSERT_TRUE(WaitFor([&] { return Contains(LineBytes(ReadFile(trace)), Handshake({"04", "66"}, "6A")); }))
      << ReadFile(trace);
  EXPECT_EQ(world.Zorvctl("close").status, 0);
  ASSERT_TRUE(bridge.WaitEnd()) << bridge.Err();
  EXPECT_EQ(bridge.ExitStatus(), 0) << bridge.Err();
  // The children ended with the bridge, and the private directory went with them.
  EXPECT_FALSE(fs::exists(fs::path(line).parent_path())) << line;
}

TEST(BrevlinSimulate, WithoutASettingsFileTheRunHasAFreshWorkingDirectoryKeptOnRequest) {
  BrevlinWorld world;
  // StartBrevlin finds --simulate in the text and leaves out --device-dir, so the bridge uses the
  // device of its own children.
  auto& bridge = world.StartBrevlin("--simulate --keep-simulate-dir");
  ASSERT_TRUE(world.WaitWindow(bridge)) << bridge.Err();
  const std::string dir = Named(bridge.Err(), "fresh working directory ");
  ASSERT_FALSE(dir.empty()) << bridge.Err();
  EXPECT_THAT(bridge.Err(), HasSubstr("simulated RV22T interface"));
  EXPECT_FALSE(fs::exists(world.Dir() / "settings.reg"));  // the usual settings file stays untouched
  EXPECT_EQ(world.Zorvctl("close").status, 0);
  ASSERT_TRUE(bridge.WaitEnd()) << bridge.Err();
  EXPECT_EQ(bridge.ExitStatus(), 0) << bridge.Err();
  // The printed directory ends with a slash, so the names are appended to it directly.
  EXPECT_TRUE(fs::exists(dir + "settings.reg")) << dir;
  EXPECT_FALSE(fs::exists(dir + "sim/line")) << "the line went with its simulator";
  // The kept directory lies outside the world, so the test removes it itself; the error_code form
  // keeps a failed removal from throwing.
  std::error_code ec;
  fs::remove_all(dir, ec);
}

TEST(BridgesSideBySide, BrevlinAndGantrelOnTwoSimulatedInterfacesDoNotDisturbEachOther) {
  BrevlinWorld older;
  gantrel_e2e::BridgeWorld newer;
  older.Setting("WorkingDirectory", older.Work().string() + "/");
  newer.Setting("WorkingDirectory", newer.Work().string() + "/");
  const auto olderTrace = older.Dir() / "line.trace";
  const auto newerTrace = newer.Dir() / "line.trace";
  auto& brevlin =
      older.Start("brevlin", Quote(Bin("brevlin")) + " --simulate --simulate-trace " + Quote(olderTrace.string()));
  auto& gantrel = newer.StartBridge("--simulate --simulate-trace " + Quote(newerTrace.string()));
  ASSERT_TRUE(older.WaitWindow(brevlin)) << brevlin.Err();
  ASSERT_TRUE(newer.WaitRunning(gantrel)) << gantrel.Err();
  ASSERT_TRUE(WaitFor([&] { return Contains(LineBytes(ReadFile(olderTrace)), {"PC 8B"}); })) << brevlin.Err();

  // Unit 1 goes before On because a function acts on the units addressed before it: 04 66 selects
  // A1, then 06 62 switches it on, with the checksum 06 + 62 = 68.
  older.Menu(kMenuUnit1);
  older.Menu(kMenuOn);
  EXPECT_EQ(newer.Zorvctl("send 'B2 Off'").status, 0);
  const auto a1On = Handshake({"06", "62"}, "68");
  const auto b2Off = std::vector<std::string>{"PC 06", "PC E3"};
  ASSERT_TRUE(WaitFor([&] { return Contains(LineBytes(ReadFile(olderTrace)), a1On); })) << ReadFile(olderTrace);
  ASSERT_TRUE(WaitFor([&] { return Contains(LineBytes(ReadFile(newerTrace)), b2Off); })) << ReadFile(newerTrace);
  // Each line carries its own bridge's messages only.
  EXPECT_FALSE(Contains(LineBytes(ReadFile(olderTrace)), {"PC 04", "PC EE"}));
  // The waits for both commands come first, so each line has carried its own traffic before the
  // other's address is looked for: 04 EE is B2, 04 66 is A1.
  EXPECT_FALSE(Contains(LineBytes(ReadFile(newerTrace)), {"PC 04", "PC 66"}));

  EXPECT_EQ(older.Zorvctl("close").status, 0);
  EXPECT_EQ(newer.Zorvctl("close").status, 0);
  ASSERT_TRUE(brevlin.WaitEnd()) << brevlin.Err();
  ASSERT_TRUE(gantrel.WaitEnd()) << gantrel.Err();
  EXPECT_EQ(brevlin.ExitStatus(), 0) << brevlin.Err();
  EXPECT_EQ(gantrel.ExitStatus(), 0) << gantrel.Err();
  // Each working directory holds its own bridge's files.
  EXPECT_TRUE(fs::exists(newer.Work() / "comms.log"));
  EXPECT_TRUE(fs::exists(newer.Work() / "Device.sts"));
  // The older bridge writes Comms.log with a capital C, so on a case-sensitive file system the
  // lower-case name here would point to gantrel writing in the wrong directory.
  EXPECT_FALSE(fs::exists(older.Work() / "comms.log"));
}

TEST(BridgesOnOneRuntimeDirectory, BrevlinStartedSecondHandsItsCommandToTheRunningGantrel) {
  BrevlinWorld world;
  world.Setting("WorkingDirectory", world.Work().string() + "/");
  const auto trace = world.Dir() / "line.trace";
  auto& gantrel = world.StartBridge("--simulate --simulate-trace " + Quote(trace.string()));
  ASSERT_TRUE(world.WaitRunning(gantrel)) << gantrel.Err();
  // Run returns once the program has ended: the second start passes its text on and leaves with 0
  // instead of staying as a bridge.
  const Result second = world.Run("brevlin", "A1 On");
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_THAT(second.err, Not(HasSubstr("bridge starting")));
  ASSERT_TRUE(WaitFor([&] { return Contains(LineBytes(ReadFile(trace)), {"PC 06", "PC 62"}); })) << ReadFile(trace);
  EXPECT_FALSE(fs::exists(world.Dir() / "dev" / "RIDEVADI.VXD"));  // no driver was started
  EXPECT_EQ(world.Zorvctl("close").status, 0);
  ASSERT_TRUE(gantrel.WaitEnd());
}

TEST(BridgesOnOneRuntimeDirectory, GantrelStartedSecondHandsItsCommandToTheRunningBrevlin) {
  BrevlinWorld world;
  world.Setting("WorkingDirectory", world.Work().string() + "/");
  auto& brevlin = world.StartBrevlin("--simulate");
  ASSERT_TRUE(world.WaitWindow(brevlin)) << brevlin.Err();
  ASSERT_TRUE(WaitFor([&] { return brevlin.Err().find("simulated RV22T interface") != std::string::npos; }));
  const Result second = world.Run("gantrel", "A1 On");
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_THAT(second.err, HasSubstr("command text handed to the running bridge"));
  // The running bridge has to survive the handover; the close below then reaches it, as the second
  // program has already ended.
  EXPECT_FALSE(brevlin.Ended());
  EXPECT_EQ(world.Zorvctl("close").status, 0);
  ASSERT_TRUE(brevlin.WaitEnd());
}

}  // namespace
