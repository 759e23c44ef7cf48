// gantrel as a process on rv22t-sim: what it records of heard traffic (the
// upload to registered clients, the status advise to the GUI window, the event
// log, the status file). The macros (the memory image, its replay, a section
// of the macro file) are cases of both bridges (clients_both_bridges_test.cpp).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <map>
#include <sstream>

#include "tests/e2e/client_records.h"
#include "tests/e2e/gantrel_process.h"

namespace gantrel_e2e {
namespace {

using ::testing::HasSubstr;
using client_records::ClientWindow;

class RecordsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    world.StartSimulator("sim");
    world.StandardSettings();
    world.ComIndex(2);
  }
  Background& Bridge() {
    auto& bridge = world.StartBridge();
    EXPECT_TRUE(world.WaitRunning(bridge)) << bridge.Err();
    EXPECT_TRUE(WaitForLine({"PC 00"})) << world.Trace("sim");
    return bridge;
  }
  bool WaitForLine(const std::vector<std::string>& bytes) {
    return WaitFor([&] { return Contains(LineBytes(world.Trace("sim")), bytes); });
  }
  void Close(Background& bridge) {
    EXPECT_EQ(world.Zorvctl("close").status, 0);
    EXPECT_TRUE(bridge.WaitEnd());
    EXPECT_EQ(bridge.ExitStatus(), 0) << bridge.Err();
  }
  std::map<std::string, std::array<unsigned, 4>> StatusRows() { return client_records::StatusRows(world); }
  static std::vector<std::vector<std::uint8_t>> CopyData(const std::string& out, int code, std::size_t size) {
    return client_records::CopyData(out, static_cast<std::uint32_t>(code), size);
  }

  BridgeWorld world;
};

TEST_F(RecordsTest, AnA1OnHeardFromThePowerLineReachesClientsTheGuiAndTheFiles) {
  auto& gui = ClientWindow(world, "gui", "--class ZorvGUIClass --title GUI");
  auto& bridge = Bridge();
  auto& client = ClientWindow(world, "client", "--class Client --title Client --register");
  ASSERT_EQ(world.SimControl("sim", "powerline A1 On").status, 0);

  // The registered client gets the upload as it came: length, mask, A1, A On.
  ASSERT_TRUE(WaitFor([&] { return !CopyData(client.Out(), 18, 4).empty(); })) << client.Out();
  EXPECT_EQ(CopyData(client.Out(), 18, 4), (std::vector<std::vector<std::uint8_t>>{{0x03, 0x02, 0x66, 0x62}}));

  // The GUI window's latest advise holds A1 at 100 in both level rows, nothing else on.
  const auto advisedA1 = [&] {
    const auto advises = CopyData(gui.Out(), 4, 1024);
    return !advises.empty() && advises.back()[0] == 100;
  };
  ASSERT_TRUE(WaitFor(advisedA1)) << gui.Out().substr(0, 2000);
  const auto table = CopyData(gui.Out(), 4, 1024).back();
  EXPECT_EQ(table[2 * 256], 100);
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (i % 256 != 0) {
      EXPECT_EQ(table[i], 0) << "byte " << i;
    }
  }

  // The decoder's trace and the two entries of the event log.
  EXPECT_TRUE(WaitFor([&] { return world.CommsLog().find("Item 2: A On") != std::string::npos; }));
  EXPECT_THAT(world.CommsLog(), HasSubstr("Bytes: 03 \r\nBitmap: 02 \r\nItem 1: A1\r\nItem 2: A On\r\n"));
  const auto log = world.Work() / "zorv.log";
  ASSERT_TRUE(WaitFor([&] { return fs::exists(log) && fs::file_size(log) == 2 * 9 + 4; }));
  const auto events = world.Zorvctl("eventlog " + Quote(log.string()));
  EXPECT_EQ(events.status, 0) << events.err;
  std::vector<std::string> kinds;
  std::istringstream lines(events.out);
  for (std::string line; std::getline(lines, line);) kinds.push_back(line.size() > 21 ? line.substr(21) : line);
  EXPECT_EQ(kinds, (std::vector<std::string>{"5  66 00 00 00  A1", "6  62 00 00 00  A On"})) << events.out;

  Close(bridge);
  EXPECT_EQ(fs::file_size(world.Work() / "Device.sts"), 5376u);
  const auto rows = StatusRows();
  ASSERT_EQ(rows.size(), 1u);
  ASSERT_TRUE(rows.count("A1"));
  EXPECT_EQ(rows.at("A1")[0], 100u);
  EXPECT_EQ(rows.at("A1")[2], 100u);

  client.Signal("TERM");
  gui.Signal("TERM");
  EXPECT_TRUE(client.WaitEnd());
  EXPECT_TRUE(gui.WaitEnd());
}

}  // namespace
}  // namespace gantrel_e2e
