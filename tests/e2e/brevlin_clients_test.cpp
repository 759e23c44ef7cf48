// The older bridge's clients end to end, where it differs from gantrel:
// brevlin, ridevadi and rv22t-sim as processes, zorvctl as the client. A
// registration brings every registered client the status advise 500 ms
// later, and the clients get each upload heard on the power line and the
// advise of the table it changed; `zorvctl screen` shows the screen text's
// last lines; the RV20T's instant macro and its 1024-byte advise. (What the
// two bridges do alike is in clients_both_bridges_test.cpp.)
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/brevlin_process.h"
#include "tests/e2e/client_records.h"

namespace {

using namespace brevlin_e2e;
using namespace client_records;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The status advise: the whole record, or its first 1024 bytes for the RV20T.
constexpr std::size_t kAdvise = 1806;
constexpr std::size_t kAdviseRV20T = 1024;
// The headless text window has room for 25 lines.
constexpr std::size_t kScreenLines = 25;

class BrevlinClients : public ::testing::Test {
 protected:
  Background& Bridge(const std::string& model = "RV22T") {
    auto& bridge = world.StartAll(model);
    if (model != "RV20T") {
      const std::string request = model == "RP20T" ? "6B" : "8B";
      EXPECT_TRUE(world.WaitStatusReply(request)) << world.Trace("sim");
      // The bridge has read the reply (and advised whoever was registered
      // then) once its trace shows the 14 bytes after the request.
      EXPECT_TRUE(WaitFor([&] { return StatusReplyRead(request); })) << CommsLog();
    }
    return bridge;
  }
  void Close(Background& bridge) {
    EXPECT_EQ(world.Zorvctl("close").status, 0);
    ASSERT_TRUE(bridge.WaitEnd()) << bridge.Err();
    EXPECT_EQ(bridge.ExitStatus(), 0) << bridge.Err();
  }
  std::string CommsLog() { return ReadFile(world.Work() / "Comms.log"); }
  // "Tx: 8b", then "Rx: " and the reply's 14 bytes.
  bool StatusReplyRead(std::string request) {
    for (auto& c : request) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string log = CommsLog();
    const std::string tx = "Tx: " + request + " \r\nRx: ";
    const auto at = log.find(tx);
    if (at == std::string::npos) return false;
    const auto end = log.find("\r\n", at + tx.size());
    return end != std::string::npos && end - (at + tx.size()) == 14 * 3;
  }
  std::vector<std::string> Screen() {
    const Result r = world.Zorvctl("screen");
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  BrevlinWorld world;
};

TEST_F(BrevlinClients, ARegisteredClientGetsTheAdviseHalfASecondLaterThenEveryUploadAndTheTableItChanged) {
  auto& bridge = Bridge();
  const auto registered = std::chrono::steady_clock::now();
  auto& client = ClientWindow(world, "client", "--class Client --title Client --register");
  ASSERT_TRUE(WaitFor([&] { return !CopyData(client.Out(), 4, kAdvise).empty(); })) << client.Out() << bridge.Err();
  // Timer 13's 500 ms, counted from before the window was started.
  EXPECT_GE(std::chrono::steady_clock::now() - registered, std::chrono::milliseconds(500));
  EXPECT_EQ(CopyDataCodes(client.Out()), std::vector<std::uint32_t>{4}) << client.Out();
  // The status request of a window that is not registered (zorvctl's own
  // sender) is answered, and nobody is advised.
  EXPECT_EQ(world.Zorvctl("request 4").out, "REPLY 1\n");

  ASSERT_EQ(world.SimControl("sim", "powerline A1 On").status, 0);
  ASSERT_TRUE(WaitFor([&] { return CopyData(client.Out(), 4, kAdvise).size() >= 2; })) << client.Out();
  ASSERT_EQ(world.SimControl("sim", "powerline A2 Off").status, 0);
  ASSERT_TRUE(WaitFor([&] { return CopyData(client.Out(), 18, 4).size() == 2; })) << client.Out();
  EXPECT_EQ(CopyData(client.Out(), 18, 4),
            (std::vector<std::vector<std::uint8_t>>{{0x03, 0x02, 0x66, 0x62}, {0x03, 0x02, 0x6E, 0x63}}));
  // Each upload first, then the advise of the table it changed: A1 on at 100.
  ASSERT_TRUE(WaitFor([&] { return CopyDataCodes(client.Out()).size() >= 5; })) << client.Out();
  EXPECT_EQ(CopyDataCodes(client.Out()), (std::vector<std::uint32_t>{4, 18, 4, 18, 4})) << client.Out();
  EXPECT_EQ(CopyData(client.Out(), 4, kAdvise)[1][0], 100) << "A1's level in the advise after A1 On";
  Close(bridge);
}

TEST_F(BrevlinClients, AClientAnsweringTheAdviseWithZeroLeavesTheChainAndGetsNoFurtherUpload) {
  auto& bridge = Bridge();
  auto& kept = ClientWindow(world, "kept", "--class Kept --title Kept --register");
  auto& leaving = ClientWindow(world, "leaving", "--class Leaving --title Leaving --register --reply 0");
  ASSERT_TRUE(WaitFor([&] {
    return !CopyData(kept.Out(), 4, kAdvise).empty() && !CopyData(leaving.Out(), 4, kAdvise).empty();
  })) << kept.Out() << leaving.Out();
  ASSERT_EQ(world.SimControl("sim", "powerline A1 On").status, 0);
  // The upload goes to the chain in order, then the advise of the changed
  // table: once the one that stayed has that advise, the other would have
  // had the upload.
  ASSERT_TRUE(WaitFor([&] { return CopyData(kept.Out(), 18, 4).size() == 1 && CopyData(kept.Out(), 4, kAdvise).size() >= 2; }))
      << kept.Out();
  // The client that answered 0 had its one advise and nothing after it.
  EXPECT_EQ(CopyDataCodes(leaving.Out()), std::vector<std::uint32_t>{4}) << leaving.Out();
  Close(bridge);
}

TEST_F(BrevlinClients, ZorvctlScreenShowsTheLastLinesOfTheScreenText) {
  auto& bridge = Bridge();
  ASSERT_EQ(world.Zorvctl("send 'A1 On'").out, "REPLY 1\n");
  ASSERT_TRUE(world.LineShows(Handshake({"06", "62"}, "68"))) << world.Trace("sim");
  // The text as it came, the queued messages; the newest line last.
  ASSERT_TRUE(WaitFor([&] {
    const auto lines = Screen();
    return std::find(lines.begin(), lines.end(), "A1 On") != lines.end();
  })) << bridge.Err();
  auto lines = Screen();
  const auto text = std::find(lines.begin(), lines.end(), "A1 On");
  const auto queued = std::find_if(text, lines.end(), [](const std::string& l) { return l.rfind("Queue: 06 62", 0) == 0; });
  EXPECT_NE(queued, lines.end()) << ::testing::PrintToString(lines);
  // Many more lines than the window holds: only the last 25, the newest at the end.
  for (int i = 1; i <= 30; ++i) {
    ASSERT_EQ(world.Zorvctl("send 'Status " + std::to_string(i % 2) + "'").status, 0);
  }
  ASSERT_EQ(world.Zorvctl("send 'Status 0'").status, 0);
  lines = Screen();
  EXPECT_EQ(lines.size(), kScreenLines) << ::testing::PrintToString(lines);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "Status 0");
  EXPECT_EQ(std::find(lines.begin(), lines.end(), "A1 On"), lines.end());
  Close(bridge);
}

// The RV20T's instant macro: 0xFB and 42 bytes of "instant.mac", sent as one
// chunk with the checksum over the 42; its clients get 1024-byte advises.
TEST_F(BrevlinClients, TheRv20tSendsItsInstantMacroAndAdvisesTheFirst1024Bytes) {
  std::vector<std::uint8_t> block{0xFB};
  std::uint8_t sum = 0;
  for (std::uint8_t i = 1; i <= 42; ++i) {
    block.push_back(static_cast<std::uint8_t>(i * 5));
    sum = static_cast<std::uint8_t>(sum + i * 5);
  }
  WriteFile(world.Work() / "instant.mac", std::string(block.begin(), block.end()));
  auto& bridge = Bridge("RV20T");
  auto& client = ClientWindow(world, "client", "--class Client --title Client --register");
  ASSERT_TRUE(WaitFor([&] { return !CopyData(client.Out(), 4, kAdviseRV20T).empty(); })) << client.Out();
  EXPECT_TRUE(CopyData(client.Out(), 4, kAdvise).empty());

  std::vector<std::string> bytes;
  for (auto b : block) {
    char text[3];
    std::snprintf(text, sizeof text, "%02X", b);
    bytes.emplace_back(text);
  }
  char checksum[3];
  std::snprintf(checksum, sizeof checksum, "%02X", sum);
  const auto sent = Handshake(bytes, checksum);
  const int before = Occurrences(world.Line(), sent);
  // The macro timer purge of an RV20T is its instant macro (request 7).
  ASSERT_EQ(world.Zorvctl("request 7").out, "REPLY 1\n");
  ASSERT_TRUE(world.LineShows(sent, before + 1)) << world.Trace("sim") << bridge.Err();
  EXPECT_THAT(world.SimControl("sim", "state").out,
              HasSubstr("instant_macro=" + Hex(std::vector<std::uint8_t>(block.begin() + 1, block.end()))));

  // "Macro Download" sends the block loaded at the start and writes it back.
  ASSERT_EQ(world.Zorvctl("send 'Macro Download'").out, "REPLY 1\n");
  ASSERT_TRUE(world.LineShows(sent, before + 2)) << world.Trace("sim");
  EXPECT_EQ(ReadFile(world.Work() / "instant.mac"), std::string(block.begin(), block.end()));
  Close(bridge);
}

}  // namespace
