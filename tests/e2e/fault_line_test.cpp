// Faults on the line, injected into rv22t-sim while the link talks to it:
// noise between and inside transactions, a silent interface, wrong
// checksums, a wrong ready byte. In each the command completes as the
// handshake rules say, the link goes on serving, and both traces (the
// link's communications log, the simulator's line trace) show what happened.
#include <gtest/gtest.h>

#include "hestara/protocol/codes.h"
#include "tests/e2e/link_sim_support.h"

namespace gantrel {
namespace {

using linksim::CountOf;
using linksim::Eventually;
using linksim::LampLevel;
using linktest::DataRequest;
using linktest::Bytes;
using linktest::Request;

// The handshake of A1 On, A1 Off and A2 On as the line carries them.
constexpr const char* kA1On = "PC:04 PC:66 IF:6A PC:00 IF:55 PC:06 PC:62 IF:68 PC:00 IF:55 ";
constexpr const char* kA1Off = "PC:04 PC:66 IF:6A PC:00 IF:55 PC:06 PC:63 IF:69 PC:00 IF:55 ";
constexpr const char* kA2On = "PC:04 PC:6E IF:72 PC:00 IF:55 PC:06 PC:62 IF:68 PC:00 IF:55 ";

LinkTimings FaultTimings() {
  LinkTimings t;
  t.iWriterStartDelay = 0;
  t.iTimeoutReload = 1000;  // the link's three time-outs; the interface drops a chunk after 500 ms
  return t;
}

class FaultOnLine : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(e2e.StartSim());
    ASSERT_EQ(e2e.Control("module A1 lamp"), "ok");
    ASSERT_EQ(e2e.Control("module A2 lamp"), "ok");
    ASSERT_TRUE(e2e.OpenLink()) << e2e.why;
  }
  std::string Control(const std::string& line) { return e2e.Control(line); }
  // The link still serves: A2 On goes out whole and reaches the module.
  void StillServes() {
    e2e.Queue(Request(hestara::kCmdOn, 0, 1));
    EXPECT_TRUE(e2e.QueueDrained());
    EXPECT_TRUE(e2e.LineShows(kA2On)) << e2e.Line();
    EXPECT_TRUE(Eventually([&] { return LampLevel(e2e.State(), "A2") == 100; })) << e2e.State();
  }
  linksim::SimAndLink e2e{FaultTimings()};
};

TEST_F(FaultOnLine, NoiseBetweenTransactionsIsTracedAndIgnored) {
  // Bytes that start nothing on the PC's side, while the link is idle.
  ASSERT_EQ(Control("fault noise 37 12 FF 00 C3 AA"), "ok");
  ASSERT_TRUE(e2e.LineShows("IF:37 IF:12 IF:FF IF:00 IF:C3 IF:AA ")) << e2e.Line();
  ASSERT_TRUE(Eventually([&] { return e2e.log.Count("Input Thread: Rev AA") == 1; }));
  EXPECT_EQ(e2e.log.Count("Input Thread: Rev 37"), 1);
  EXPECT_EQ(e2e.link->State(), kStateIdle);
  EXPECT_EQ(CountOf(e2e.Line(), "PC:"), 0);  // nothing answered

  e2e.Queue(Request(hestara::kCmdOn, 0, 0));
  EXPECT_TRUE(e2e.LineShows(std::string("IF:AA ") + kA1On)) << e2e.Line();
  EXPECT_TRUE(e2e.QueueDrained());
  EXPECT_EQ(LampLevel(e2e.State(), "A1"), 100);
  StillServes();
}

TEST_F(FaultOnLine, NoiseInsideATransactionMakesTheLinkSendTheChunkAgain) {
  // The interface keeps quiet after the address chunk; a noise byte comes in
  // where the checksum belongs.
  ASSERT_EQ(Control("fault silent 1"), "ok");
  e2e.Queue(Request(hestara::kCmdOn, 0, 0));
  ASSERT_TRUE(e2e.LineShows("PC:04 PC:66 ")) << e2e.Line();
  ASSERT_EQ(Control("fault noise 37"), "ok");
  EXPECT_TRUE(e2e.LineShows(std::string("PC:04 PC:66 IF:37 ") + kA1On)) << e2e.Line();
  EXPECT_TRUE(e2e.QueueDrained());
  EXPECT_EQ(e2e.log.Count("Checksum received: 37"), 1);
  EXPECT_EQ(e2e.log.Count("Checksum did not match..."), 1);
  EXPECT_EQ(e2e.log.Count("Checksum message timeout"), 0);
  EXPECT_EQ(LampLevel(e2e.State(), "A1"), 100);
  EXPECT_GE(linksim::NotesContaining(e2e.TracePath(), "fault injected"), 1);
  StillServes();
}

TEST_F(FaultOnLine, SilentChunkTimesOutAndTheLinkGoesOnWithTheNextChunk) {
  // The address chunk gets no answer: after the checksum time-out the link
  // goes on with the function chunk (the rules abandon the chunk), and the
  // command leaves the queue.
  ASSERT_EQ(Control("fault silent 1"), "ok");
  e2e.Queue(Request(hestara::kCmdOn, 0, 0));
  EXPECT_TRUE(e2e.LineShows("PC:04 PC:66 PC:06 PC:62 IF:68 PC:00 IF:55 ")) << e2e.Line();
  EXPECT_TRUE(e2e.QueueDrained());
  EXPECT_EQ(e2e.log.Count("Checksum message timeout"), 1);

  // A silent status request: the receive time-out ends it; the next one is answered.
  ASSERT_EQ(Control("fault silent 1"), "ok");
  e2e.Queue(DataRequest(hestara::kCmdSingleByte, {0x8B}));
  EXPECT_TRUE(Eventually([&] { return e2e.log.Count("Receive message timeout") == 1; }));
  EXPECT_TRUE(e2e.QueueDrained());
  EXPECT_EQ(e2e.status.Count(), 0u);
  e2e.Queue(DataRequest(hestara::kCmdSingleByte, {0x8B}));
  EXPECT_TRUE(Eventually([&] { return e2e.status.Count() == 2; }));  // the client advise and the table
  StillServes();
}

TEST_F(FaultOnLine, SilentMemoryBlockIsNotReportedAsStored) {
  // Two blocks; the interface does not answer the first, so it never stores it.
  const auto queueBlock = [&](std::uint8_t address, std::uint8_t fill) {
    Bytes block = {0xFB, 0x00, address};
    block.insert(block.end(), 16, fill);
    hestara::CCommand request;
    request.bCommand = hestara::kCmdMemoryBlock;
    ASSERT_TRUE(request.SetBlock(block.data(), static_cast<int>(block.size())));
    e2e.Queue(request);
  };
  ASSERT_EQ(Control("fault silent 1"), "ok");
  queueBlock(0x10, 0xAB);
  queueBlock(0x20, 0xCD);
  EXPECT_TRUE(e2e.QueueDrained());
  EXPECT_EQ(e2e.log.Count("Checksum message timeout"), 1);
  const std::string memory = e2e.Control("memory");
  ASSERT_EQ(memory.size(), 3u + 2048u);
  EXPECT_EQ(memory.substr(3 + 2 * 0x10, 32), std::string(32, '0'));
  std::string stored;
  for (int i = 0; i < 16; ++i) stored += "cd";
  EXPECT_EQ(memory.substr(3 + 2 * 0x20, 32), stored);
  // The suite hears of one completed block, not two.
  EXPECT_EQ(e2e.handOvers.With([&] { return e2e.handOvers.notices.size(); }), 1u);
  StillServes();
}

TEST_F(FaultOnLine, WrongChecksumsAreAnsweredBySendingTheChunkAgain) {
  ASSERT_EQ(Control("fault checksum 3"), "ok");
  e2e.Queue(Request(hestara::kCmdOff, 0, 0));
  EXPECT_TRUE(e2e.LineShows(std::string("PC:04 PC:66 IF:6B PC:04 PC:66 IF:6B PC:04 PC:66 IF:6B ") + kA1Off))
      << e2e.Line();
  EXPECT_TRUE(e2e.QueueDrained());
  EXPECT_EQ(e2e.log.Count("Checksum did not match..."), 3);
  EXPECT_EQ(e2e.log.Count("Checksum received: 6B"), 3);
  EXPECT_EQ(e2e.log.Count("Checksum expected: 6A"), 4);
  EXPECT_NE(e2e.State().find("faults=0,0,0"), std::string::npos) << e2e.State();
  StillServes();
}

TEST_F(FaultOnLine, WrongReadyByteMakesTheLinkSendTheCommandAgain) {
  ASSERT_EQ(Control("fault ready 1"), "ok");
  e2e.Queue(Request(hestara::kCmdOn, 0, 0));
  EXPECT_TRUE(e2e.LineShows(std::string("PC:04 PC:66 IF:6A PC:00 IF:AA ") + kA1On)) << e2e.Line();
  EXPECT_TRUE(e2e.QueueDrained());
  EXPECT_EQ(e2e.log.Count("Error: Interface Ready is not received"), 1);
  EXPECT_EQ(LampLevel(e2e.State(), "A1"), 100);
  // The address went out on the power line twice, the function once.
  EXPECT_EQ(linksim::NotesContaining(e2e.TracePath(), "power line: sent A1"), 2);
  StillServes();
}

}  // namespace
}  // namespace gantrel
