// The link against rv22t-sim, a real process, on its pseudo-terminal: the
// port is COM2 mapped to the simulator's line by the Ports setting, opened by
// the POSIX serial port, with the POSIX periodic timer as the tick. The
// simulator's line trace shows every byte in both directions.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>

#include "gantrel/link/clock_download.h"
#include "gantrel/link/port_hestara.h"
#include "platform/clock.h"
#include "platform/posix/posix_periodic_timer.h"
#include "platform/posix/posix_serial_port.h"
#include "platform/settings.h"
#include "tests/fakes/fake_clock.h"
#include "tests/fakes/fake_comms_log.h"
#include "tests/fakes/fake_ui.h"
#include "tests/fakes/fake_windows.h"
#include "tests/fakes/link_fakes.h"
#include "tests/e2e/link_sim_support.h"
#include "tests/e2e/sim_process.h"
#include "tests/fakes/fake_settings.h"

namespace gantrel {
namespace {

using linktest::Bytes;
using linktest::DataRequest;
using linktest::Request;
using linksim::Eventually;
using linksim::LampLevel;

// 8B from the PC, fourteen bytes from the interface, then 00 from the PC.
bool HasStatusExchange(const std::string& text) {
  for (auto at = text.find("PC:8B "); at != std::string::npos; at = text.find("PC:8B ", at + 1)) {
    std::size_t pos = at + 6;
    int replies = 0;
    while (replies < 14 && text.compare(pos, 3, "IF:") == 0) {
      pos += 6;
      ++replies;
    }
    if (replies == 14 && text.compare(pos, 6, "PC:00 ") == 0) return true;
  }
  return false;
}

// The simulator and the link on its line, from the shared rig.
class LinkOnSimulator : public ::testing::Test {
 protected:
  void SetUp() override {
    clock.SetLocal(hestara::fakes::LocalTm(13, 45, 30, 31, 2));
    houseCode.available = false;  // no house code setting: a store that cannot be opened
    ASSERT_TRUE(rig.StartSim());
    ASSERT_TRUE(rig.OpenLink()) << rig.why;
  }

  std::string Control(const std::string& line) { return rig.Control(line); }
  std::string State() { return rig.State(); }
  std::string Line() const { return rig.Line(); }
  bool LineShows(const std::string& sequence) { return rig.LineShows(sequence); }

  linksim::SimAndLink rig;
  std::unique_ptr<CPortHestara>& link = rig.link;
  hestara::fakes::FakeWindowSystem& windows = rig.windows;
  hestara::fakes::FakeCommsLog& log = rig.log;
  linktest::RecordingHandOvers& handOvers = rig.handOvers;
  linktest::RecordingStatus& status = rig.status;
  hestara::CCommand current;  // the clock download's request record
  hestara::fakes::FakeClock clock;
  hestara::fakes::FakeSettings houseCode;
};

TEST_F(LinkOnSimulator, RealTransmissionsInBothDirections) {
  ASSERT_EQ(Control("module A1 lamp"), "ok");

  // A1 On, with the checksum handshake of both chunks.
  auto on = Request(hestara::kCmdOn, 0, 0);
  link->QueueMessage(on);
  ASSERT_TRUE(LineShows("PC:04 PC:66 IF:6A PC:00 IF:55 PC:06 PC:62 IF:68 PC:00 IF:55 ")) << Line();
  EXPECT_TRUE(Eventually([&] { return link->QueueSize() == 0; }));
  EXPECT_GT(LampLevel(State(), "A1"), 0) << State();

  // The status request: 14 bytes, then the PC's 00.
  auto statusRequest = DataRequest(hestara::kCmdSingleByte, {0x8B});
  link->QueueMessage(statusRequest);
  ASSERT_TRUE(Eventually([&] { return status.Count() == 2; }));
  EXPECT_TRUE(Eventually([&] { return HasStatusExchange(Line()); })) << Line();

  // A poll with an upload: the interface hears A1 Off on the power line.
  ASSERT_EQ(Control("powerline A1 Off"), "ok");
  ASSERT_TRUE(Eventually([&] { return handOvers.With([&] { return !handOvers.uploads.empty(); }); }));
  const Bytes upload = handOvers.With([&] { return handOvers.uploads[0]; });
  ASSERT_EQ(upload.size(), upload[0] + 1u);
  EXPECT_NE(std::find(upload.begin() + 1, upload.end(), 0x66), upload.end());  // the address A1
  EXPECT_NE(std::find(upload.begin() + 1, upload.end(), 0x63), upload.end());  // A Off
  EXPECT_TRUE(LineShows("IF:5A PC:C3 ")) << Line();

  // A power failure: the time change reaches the notification window, which
  // answers with the clock; the interface stops asking.
  ASSERT_EQ(Control("powerfail"), "ok");
  ASSERT_TRUE(Eventually([&] { return windows.TimeChangesPosted().size() >= 1; }));
  EXPECT_EQ(windows.TimeChangesPosted()[0], 7u);
  CClockDownload download(current, *link, clock, houseCode);
  download.DownloadClock(0, 0, 0);
  ASSERT_TRUE(Eventually([&] { return State().find("power_fail=no") != std::string::npos; })) << State();
  EXPECT_NE(State().find("clock=13:45"), std::string::npos) << State();
  EXPECT_NE(State().find("house=A"), std::string::npos) << State();
  EXPECT_TRUE(LineShows("PC:9B PC:1E PC:69 PC:06 PC:1F PC:04 PC:60 IF:10 PC:00 IF:55 ")) << Line();
  EXPECT_TRUE(Eventually([&] { return log.Count("Output Thread: Set clock successfully") == 1; }));
  EXPECT_EQ(windows.TimeChangesPosted().size(), 1u);

  // The ring bytes.
  hestara::CCommand ring;
  ring.bCommand = hestara::kCmdRing;
  ring.iRing = 1;
  ASSERT_EQ(link->QueueMessage(ring), kLinkOk);
  ASSERT_TRUE(Eventually([&] { return State().find("ring=on") != std::string::npos; })) << State();
  EXPECT_TRUE(LineShows("PC:EB IF:EB PC:00 IF:55 ")) << Line();
  ring.bCommand = hestara::kCmdRing;
  ring.iRing = 0;
  ASSERT_EQ(link->QueueMessage(ring), kLinkOk);
  ASSERT_TRUE(Eventually([&] { return State().find("ring=off") != std::string::npos; })) << State();
  EXPECT_TRUE(LineShows("PC:DB IF:DB PC:00 IF:55 ")) << Line();

  link->ClosePort();
  EXPECT_FALSE(link->ThreadsRunning());
}

}  // namespace
}  // namespace gantrel
