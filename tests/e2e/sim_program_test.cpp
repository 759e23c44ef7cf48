// rv22t-sim as a program: the line, the control client, the trace, the end.
#include <gmock/gmock.h>

#include <fstream>

#include "platform/pseudo_terminal.h"
#include "tests/e2e/sim_process.h"
#include "tests/sim/raw_line.h"
#include "tests/sim/trace_check.h"

namespace rv22t::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// A file that cannot be opened gives an empty list, not an error.
std::vector<std::string> Lines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

TEST(SimProgram, HandshakeControlTraceAndQuit) {
  ScratchDir dir;
  SimProcess sim({"--link", dir / "com1", "--control", dir / "ctl", "--trace", dir / "trace.txt", "--command",
                  "module A1 lamp"});
  ASSERT_TRUE(sim.Started());
  ASSERT_TRUE(sim.WaitFor(dir / "ctl"));
  ASSERT_TRUE(sim.WaitFor(dir / "com1"));

  RawLine line(dir / "com1");
  ASSERT_TRUE(line.IsOpen());
  // The interface answers with the low byte of the sum of what it got: 0x04 + 0x66 = 0x6A here and
  // 0x06 + 0x62 = 0x68 below. The 00 accepts that checksum, and the 55 says the interface is ready
  // again.
  EXPECT_EQ(line.Exchange({0x04, 0x66}, 1), Bytes{0x6A});
  EXPECT_EQ(line.Exchange({0x00}, 1), Bytes{0x55});
  EXPECT_EQ(line.Exchange({0x06, 0x62}, 1), Bytes{0x68});
  EXPECT_EQ(line.Exchange({0x00}, 1), Bytes{0x55});

  // The module follows once the function has gone over the simulated power
  // line, which on a busy machine may be a while after the 55.
  auto state = Ctl(dir, dir / "ctl", {"state"});
  // After 20 seconds the loop ends with the last state it read, so the checks below fail and show
  // that text instead of hanging.
  for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
       state.out.find("A1=lamp:100") == std::string::npos && std::chrono::steady_clock::now() < end;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    state = Ctl(dir, dir / "ctl", {"state"});
  }
  EXPECT_EQ(state.status, 0);
  EXPECT_THAT(state.out, StartsWith("ok clock=unset house=A"));
  EXPECT_THAT(state.out, HasSubstr("A1=lamp:100"));

  // The bridge sets the clock; the memory gets a block.
  EXPECT_EQ(line.Exchange({0x9B, 0x1E, 0x69, 0x06, 0x1F, 0x04, 0x20}, 1), Bytes{0xD0});
  // The checksum D0 above leaves out the leading 9B: 1E + 69 + 06 + 1F + 04 + 20 = D0.
  EXPECT_EQ(line.Exchange({0x00}, 1), Bytes{0x55});
  Bytes block = {0xFB, 0x00, 0x00, 0x00, 0x02, 0xFF, 0xFF};
  // The block is FB, two address bytes and 16 data bytes, 19 in all. The data are 00, 02 and
  // fourteen FF, so the sum is 2 + 14 * 255 = 3572, whose low byte is F4.
  block.resize(19, 0xFF);
  EXPECT_EQ(line.Exchange(block, 1), Bytes{static_cast<std::uint8_t>(0x02 + 14 * 0xFF)}) << "FB left out";
  EXPECT_EQ(line.Exchange({0x00}, 1), Bytes{0x55});
  state = Ctl(dir, dir / "ctl", {"state"});
  // The hour byte counts in steps of two and the minutes run to 119: 6 * 2 hours plus 0x69 = 105
  // minutes is 13:45. The seconds are left open because the clock may have moved on.
  EXPECT_THAT(state.out, HasSubstr("clock=13:45:"));
  EXPECT_THAT(state.out, HasSubstr("house=C"));
  auto memory = Ctl(dir, dir / "ctl", {"memory"});
  EXPECT_EQ(memory.status, 0);
  // Three characters for "ok " and two hexadecimal digits for each of 1024 bytes.
  ASSERT_EQ(memory.out.size(), 3u + 2048u);
  EXPECT_THAT(memory.out, StartsWith("ok 0002ffffffff"));

  // A remote control: the interface polls and uploads.
  EXPECT_EQ(Ctl(dir, dir / "ctl", {"powerline", "A1", "Off"}).status, 0);
  EXPECT_EQ(line.Read(1), Bytes{0x5A});
  // C3 answers the poll 5A and has to come after it. In the upload, 03 counts the bytes that
  // follow, and bit 1 of the mask 02 marks the second byte after it, 63, as a function and 66 as
  // an address.
  EXPECT_EQ(line.Exchange({0xC3}, 4), (Bytes{0x03, 0x02, 0x66, 0x63}));

  auto bad = Ctl(dir, dir / "ctl", {"fault", "sideways", "1"});
  // A command the simulator refuses gives status 1; having no simulator to talk to gives 2, as
  // RefusesWhatItCannotDo checks.
  EXPECT_EQ(bad.status, 1);
  EXPECT_THAT(bad.out, StartsWith("error "));

  EXPECT_THAT(Ctl(dir, dir / "ctl", {"quit"}).out, StartsWith("ok"));
  // The trace is read only after the process has ended, when nothing more can be written to it.
  EXPECT_EQ(sim.Exit(), 0);
  EXPECT_FALSE(PathExists(dir / "com1"));
  EXPECT_FALSE(PathExists(dir / "ctl"));

  std::vector<std::string> bytes;
  bool clockNote = false;
  for (const auto& l : Lines(dir / "trace.txt")) {
    EXPECT_TRUE(IsByteTraceLine(l) || IsNoteTraceLine(l)) << l;
    // Notes start with '#'. On a byte line everything up to the first space is dropped, which
    // leaves text such as "PC 04".
    if (l[0] == '#') clockNote = clockNote || l.find("clock set") != std::string::npos;
    else bytes.push_back(l.substr(l.find(' ') + 1));
  }
  EXPECT_TRUE(clockNote);
  // Guards begin() + 10 below, which would run past the end of a shorter list.
  ASSERT_GE(bytes.size(), 10u);
  EXPECT_EQ(std::vector<std::string>(bytes.begin(), bytes.begin() + 10),
            (std::vector<std::string>{"PC 04", "PC 66", "IF 6A", "PC 00", "IF 55", "PC 06", "PC 62", "IF 68",
                                      "PC 00", "IF 55"}));
}

// The parameter is the signal number, so both ways of ending go through the same checks.
class SimSignal : public ::testing::TestWithParam<int> {};

TEST_P(SimSignal, EndsCleanlyAndRemovesTheLink) {
  ScratchDir dir;
  SimProcess sim({"--link", dir / "com1", "--control", dir / "ctl"});
  ASSERT_TRUE(sim.Started());
  ASSERT_TRUE(sim.WaitFor(dir / "ctl"));
  ASSERT_TRUE(sim.WaitFor(dir / "com1"));
  {
    RawLine line(dir / "com1");  // a bridge holding the line open does not keep it alive
    ASSERT_TRUE(line.IsOpen());
    sim.Signal(GetParam());
    EXPECT_EQ(sim.Exit(), 0);
  }
  EXPECT_FALSE(PathExists(dir / "com1"));
  EXPECT_FALSE(PathExists(dir / "ctl"));
}

// The names replace the default index, so a failure shows which signal it was.
INSTANTIATE_TEST_SUITE_P(TermAndInt, SimSignal, ::testing::Values(SIGTERM, SIGINT),
                         [](const auto& info) { return info.param == SIGTERM ? "SIGTERM" : "SIGINT"; });

TEST(SimProgram, RefusesWhatItCannotDo) {
  ScratchDir dir;
  { std::ofstream(dir / "taken") << "x"; }
  SimProcess taken({"--link", dir / "taken"});
  // Status 1 stands for a link that could not be made; a missing or wrong argument gives 2 below.
  EXPECT_EQ(taken.Exit(), 1);
  EXPECT_TRUE(PathExists(dir / "taken")) << "a file in the way is not removed";

  SimProcess none({});
  EXPECT_EQ(none.Exit(), 2);
  SimProcess badTiming({"--link", dir / "com1", "--timing", "slow"});
  EXPECT_NE(badTiming.Exit(), 0);
  SimProcess badCommand({"--link", dir / "com1", "--command", "module A1 toaster"});
  EXPECT_EQ(badCommand.Exit(), 2);
  EXPECT_FALSE(PathExists(dir / "com1"));

  auto noServer = Ctl(dir, dir / "nothing", {"state"});
  EXPECT_EQ(noServer.status, 2);
}

TEST(SimProgram, AttachesToAnExistingDevice) {
  ScratchDir dir;
  std::string error;
  // A pseudo-terminal stands in for a serial cable: the test holds one side.
  auto cable = hestara::platform::CreatePseudoTerminal(dir / "tty", &error);
  // The pointer is used further down, so the test must stop here if there is no terminal.
  ASSERT_TRUE(cable) << error;
  SimProcess sim({"--device", dir / "tty", "--control", dir / "ctl"});
  ASSERT_TRUE(sim.Started());
  ASSERT_TRUE(sim.WaitFor(dir / "ctl"));
  for (std::uint8_t b : {0x06, 0x62}) ASSERT_EQ(cable->WriteByte(b, 1000), hestara::platform::LineIo::kOk);
  std::uint8_t answer = 0;
  ASSERT_EQ(cable->ReadByte(answer, 5000), hestara::platform::LineIo::kOk);
  // The same checksum as over a link: 0x06 + 0x62 = 0x68.
  EXPECT_EQ(answer, 0x68);
  EXPECT_EQ(Ctl(dir, dir / "ctl", {"quit"}).status, 0);
  EXPECT_EQ(sim.Exit(), 0);
  EXPECT_TRUE(PathExists(dir / "tty")) << "a device given with --device is left alone";
}

// 480 bytes a second is 4800 baud at ten bits a byte. 100 bytes then take about 208 ms, and the
// limit of 190 ms leaves some room for timer error.
TEST(SimTiming, RealTimingCarriesNoMoreThan480BytesASecond) {
  ScratchDir dir;
  SimProcess sim({"--link", dir / "com1", "--control", dir / "ctl", "--timing", "real", "--powerline-ms", "0"});
  ASSERT_TRUE(sim.Started());
  ASSERT_TRUE(sim.WaitFor(dir / "ctl"));
  ASSERT_TRUE(sim.WaitFor(dir / "com1"));
  RawLine line(dir / "com1");
  ASSERT_TRUE(line.IsOpen());

  // Interface to bridge: 100 bytes need at least 100 / 480 s; assert 0.19 s.
  std::vector<std::string> words = {"fault", "noise"};
  for (int i = 0; i < 100; ++i) words.push_back("22");
  // Taken before the command starts, so the measured time cannot come out shorter than the
  // transmission itself.
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(Ctl(dir, dir / "ctl", words).status, 0);
  EXPECT_EQ(line.Read(100, 10000).size(), 100u);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(190));

  // Bridge to interface: 99 stray bytes then a status request; the reply
  // cannot start before the 100 bytes could have arrived.
  Bytes burst(99, 0x01);
  // The request goes last, so its answer has to wait for the 99 bytes ahead of it. Only a lower
  // bound is checked, as a busy machine may add any delay.
  burst.push_back(0x8B);
  const auto sent = std::chrono::steady_clock::now();
  ASSERT_TRUE(line.Write(burst));
  EXPECT_EQ(line.Read(14, 10000).size(), 14u);
  EXPECT_GE(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(190));

  sim.Signal(SIGTERM);
  EXPECT_EQ(sim.Exit(), 0);
}

}  // namespace
}  // namespace rv22t::testing
