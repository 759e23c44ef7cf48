// The client cases in which the two bridges behave alike, run against both
// programs as processes on rv22t-sim (gantrel on its port, brevlin through
// ridevadi), so that the two cannot drift apart unnoticed. What the bridges
// do differently is a column of the table of bridges, never an "if" in a
// case: the result of a handled and of an unknown request, the status advise
// a registration brings, the name of the communications trace, the end of a
// second start without a command text.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/e2e/brevlin_process.h"
#include "tests/e2e/client_records.h"

namespace {

using namespace brevlin_e2e;
using namespace client_records;
using ::testing::HasSubstr;

struct BridgeKind {
  const char* name;
  bool older;                      // brevlin through the driver; else gantrel on its port
  std::uint32_t handled;           // the result of a request the bridge knows
  std::uint32_t unknown;           // the result of a code it does not know
  std::size_t registrationAdvise;  // the status advise a registration brings (bytes), 0: none
  const char* commsLog;            // the communications trace in the working directory
  int secondStartWithoutText;      // the exit status of a second start without a command text
  // A1's level in the saved table after a client's A1 On and A1 Dim 40: the
  // older bridge applies every function it queues, the serial bridge only
  // the functions it hears (and a client's All Units Off and All Lights On).
  unsigned sentA1Level;
};

void PrintTo(const BridgeKind& kind, std::ostream* os) { *os << kind.name; }

constexpr BridgeKind kGantrel{"Gantrel", false, 0, 1, 0, "comms.log", 1, 0};
constexpr BridgeKind kBrevlin{"Brevlin", true, 1, 0, 1806, "Comms.log", 0, 60};

class BothBridges : public ::testing::TestWithParam<BridgeKind> {
 protected:
  const BridgeKind& kind = GetParam();

  // The simulator, (the driver,) the bridge; returns once the start-up status
  // request has been answered.
  Background& Bridge() {
    Background* bridge = nullptr;
    if (kind.older) {
      bridge = &world.StartAll("RV22T");
    } else {
      world.StartSimulator("sim");
      world.StandardSettings();
      world.ComIndex(2);
      bridge = &world.StartBridge();
      EXPECT_TRUE(world.WaitRunning(*bridge)) << bridge->Err();
    }
    EXPECT_TRUE(world.WaitStatusReply("8B")) << world.Trace("sim") << bridge->Err();
    return *bridge;
  }
  void Close(Background& bridge) {
    EXPECT_EQ(world.Zorvctl("close").status, 0);
    ASSERT_TRUE(bridge.WaitEnd()) << bridge.Err();
    EXPECT_EQ(bridge.ExitStatus(), 0) << bridge.Err();
  }
  std::string Reply(std::uint32_t value) const { return "REPLY " + std::to_string(value) + "\n"; }
  std::string Log() { return ReadFile(world.Work() / kind.commsLog); }
  // Whether the bytes in a row are on the line after its first `from` bytes.
  bool LineShowsAfter(std::size_t from, const std::vector<std::string>& run) {
    return WaitFor([&] {
      const auto bytes = world.Line();
      return bytes.size() > from &&
             Occurrences(std::vector<std::string>(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.end()),
                         run) > 0;
    });
  }

  BrevlinWorld world;
};

// Client command texts and requests, each with the bytes it puts on the
// line: every chunk with the interface's checksum, the 00 and the 55.
struct LineCase {
  const char* zorvctl;
  std::vector<std::string> run;
};

std::vector<std::string> Then(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const std::vector<LineCase> kLineCases = {
    {"send 'A1 On'", Then(Handshake({"04", "66"}, "6A"), Handshake({"06", "62"}, "68"))},
    // Dim 40 %: trunc(40 x 19 / 100 + 0.5) + 1 = 9 steps, header 9 x 8 OR 6.
    {"send 'A1 Dim 40'", Then(Handshake({"04", "66"}, "6A"), Handshake({"4E", "64"}, "B2"))},
    {"send 'B2 Off'", Then(Handshake({"04", "EE"}, "F2"), Handshake({"06", "E3"}, "E9"))},
    {"send 'Ring 1'", Handshake({"EB"}, "EB")},
    {"send 'Ring 0'", Handshake({"DB"}, "DB")},
    // The hail test of house B (code 4109): 06, B's house code x 16 + 8.
    {"request 4109 --hex 42", Handshake({"06", "E8"}, "EE")},
};

TEST_P(BothBridges, CommandsAndRequestsReachTheLineWithTheHandshakeAndTheTableIsSavedAtTheClose) {
  auto& bridge = Bridge();
  for (const auto& c : kLineCases) {
    SCOPED_TRACE(c.zorvctl);
    const std::size_t before = world.Line().size();
    const Result r = world.Zorvctl(c.zorvctl);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, Reply(kind.handled));
    ASSERT_TRUE(LineShowsAfter(before, c.run)) << world.Trace("sim") << bridge.Err();
  }
  Close(bridge);
  // The saved table: A1 as the column says; B2 off (it was never on).
  EXPECT_EQ(std::filesystem::file_size(world.Work() / "Device.sts"), 5376u);
  const auto rows = StatusRows(world);
  EXPECT_EQ(rows.count("A1") ? rows.at("A1")[0] : 0u, kind.sentA1Level);
  EXPECT_EQ(rows.count("B2") ? rows.at("B2")[0] : 0u, 0u);
}

TEST_P(BothBridges, UnknownCodesGetTheBridgesOwnAnswerAndSendNothing) {
  auto& bridge = Bridge();
  const std::size_t before = world.Line().size();
  for (const char* code : {"5", "6", "8", "4111", "65535"}) {
    EXPECT_EQ(world.Zorvctl(std::string("request ") + code).out, Reply(kind.unknown)) << code;
  }
  // A known request after them still works; nothing went out for the unknown ones.
  EXPECT_EQ(world.Zorvctl("send 'D4 Off'").out, Reply(kind.handled));
  ASSERT_TRUE(LineShowsAfter(before, Handshake({"06", "A3"}, "A9"))) << world.Trace("sim");
  const auto bytes = world.Line();
  EXPECT_EQ(bytes[before], "PC 04") << world.Trace("sim");
  Close(bridge);
}

TEST_P(BothBridges, RegisteredClientsGetEveryUploadAsItWasHeard) {
  auto& bridge = Bridge();
  auto& a = ClientWindow(world, "a", "--class ClientA --title A --register");
  auto& b = ClientWindow(world, "b", "--class ClientB --title B --register");
  if (kind.registrationAdvise > 0) {
    ASSERT_TRUE(WaitFor([&] {
      return !CopyData(a.Out(), 4, kind.registrationAdvise).empty() &&
             !CopyData(b.Out(), 4, kind.registrationAdvise).empty();
    })) << a.Out() << b.Out();
  }
  ASSERT_EQ(world.SimControl("sim", "powerline A1 On").status, 0);
  ASSERT_TRUE(WaitFor([&] { return CopyData(a.Out(), 18, 4).size() == 1 && CopyData(b.Out(), 18, 4).size() == 1; }))
      << a.Out() << b.Out() << bridge.Err();
  ASSERT_EQ(world.SimControl("sim", "powerline B2 Off").status, 0);
  ASSERT_TRUE(WaitFor([&] { return CopyData(a.Out(), 18, 4).size() == 2 && CopyData(b.Out(), 18, 4).size() == 2; }))
      << a.Out() << b.Out();
  // Length, mask, address, function: as the interface uploaded them.
  const std::vector<std::vector<std::uint8_t>> heard = {{0x03, 0x02, 0x66, 0x62}, {0x03, 0x02, 0xEE, 0xE3}};
  EXPECT_EQ(CopyData(a.Out(), 18, 4), heard);
  EXPECT_EQ(CopyData(b.Out(), 18, 4), heard);
  // The serial bridge advises the GUI window only; the older one every registered client.
  const auto codes = CopyDataCodes(a.Out());
  EXPECT_EQ(std::count(codes.begin(), codes.end(), 4u) > 0, kind.registrationAdvise > 0) << a.Out();
  Close(bridge);
}

TEST_P(BothBridges, TheMemoryImageIsDownloadedAndTheMacroTheInterfaceRunsIsReplayed) {
  const auto image = MacroImage();
  WriteFile(world.Work() / "macro.~mp", std::string(image.begin(), image.end()));
  auto& bridge = Bridge();
  EXPECT_EQ(world.Zorvctl("request 11").out, Reply(kind.handled));
  ASSERT_TRUE(WaitFor([&] { return SimMemory(world) == Hex(image); })) << SimMemory(world) << bridge.Err();
  // The empty memory first, then a zero block above the last used one, then
  // the blocks from the top down to block 0.
  std::vector<std::string> addresses;
  {
    const auto bytes = world.Line();
    for (std::size_t i = 0; i + 2 < bytes.size(); ++i) {
      if (bytes[i] == "PC FB") addresses.push_back(bytes[i + 1].substr(3) + bytes[i + 2].substr(3));
    }
  }
  std::vector<std::string> expected = {"0000", "0110"};
  for (int block = 16; block >= 0; --block) {
    char address[8];
    std::snprintf(address, sizeof address, "%04X", block * 16);
    expected.push_back(address);
  }
  EXPECT_EQ(addresses, expected);

  // A1 On from the line: the interface runs the macro and tells the bridge,
  // which replays it into its trace and its table.
  const std::size_t before = world.Line().size();
  ASSERT_EQ(world.SimControl("sim", "powerline A1 On").status, 0);
  ASSERT_TRUE(world.LineShows({"IF 5B", "IF 00", "IF 40"})) << world.Trace("sim");
  ASSERT_TRUE(WaitFor([&] { return Log().find("A2 Dim 050%") != std::string::npos; })) << Log();
  const std::string log = Log();
  const auto decoded = log.find("Item 2: A On");
  const auto initiator = log.find("A1 On", decoded);
  const auto lights = log.find("B3 All Lights On", decoded);
  const auto dim = log.find("A2 Dim 050%", decoded);
  ASSERT_NE(decoded, std::string::npos) << log;
  ASSERT_NE(initiator, std::string::npos) << log;
  ASSERT_NE(lights, std::string::npos) << log;
  EXPECT_LT(initiator, lights);
  EXPECT_LT(lights, dim);
  // The replay sent nothing: the bridge's only bytes since are the poll
  // answers and acknowledgements.
  const auto bytes = world.Line();
  for (std::size_t i = before; i < bytes.size(); ++i) {
    if (bytes[i].rfind("PC", 0) == 0) {
      EXPECT_TRUE(bytes[i] == "PC C3" || bytes[i] == "PC 00") << bytes[i];
    }
  }
  Close(bridge);
  const auto rows = StatusRows(world);
  ASSERT_TRUE(rows.count("A1"));
  EXPECT_EQ(rows.at("A1")[0], 100u);  // decoded from the upload
  for (int unit = 1; unit <= 16; ++unit) {
    const std::string address = "B" + std::to_string(unit);
    ASSERT_TRUE(rows.count(address)) << address;  // the replayed All Lights On
    EXPECT_EQ(rows.at(address)[0], 100u) << address;
  }
}

TEST_P(BothBridges, AMacroFileSectionRunByAClientPutsItsLinesOnTheLine) {
  WriteFile(world.Work() / "zorv.mac",
            "[Morning]\r\nCommand00=C3 On\r\n"
            "[evening]\r\nType=PC\r\ncommand00=A1 On\r\nCommand01=B2 Off\r\nCommand03=C5 On\r\n");
  auto& bridge = Bridge();
  const std::size_t before = world.Line().size();
  EXPECT_EQ(world.Zorvctl("send 'Macro Evening'").out, Reply(kind.handled));
  ASSERT_TRUE(LineShowsAfter(before, Then(Then(Handshake({"04", "66"}, "6A"), Handshake({"06", "62"}, "68")),
                                          Then(Handshake({"04", "EE"}, "F2"), Handshake({"06", "E3"}, "E9")))))
      << world.Trace("sim") << bridge.Err();
  // Neither the line after the missing Command02 nor another section's went out.
  EXPECT_EQ(world.Zorvctl("send 'D4 Off'").status, 0);
  ASSERT_TRUE(world.LineShows({"PC 06", "PC A3"}));
  EXPECT_EQ(Occurrences(world.Line(), {"PC 04"}), 3) << world.Trace("sim");
  Close(bridge);
}

TEST_P(BothBridges, ASecondStartHandsItsCommandTextToTheRunningBridge) {
  auto& bridge = Bridge();
  const std::string program = kind.older ? "brevlin" : "gantrel";
  const Result handed = world.Run(program, "A1 On");
  EXPECT_EQ(handed.status, 0) << handed.err;
  ASSERT_TRUE(world.LineShows(Then(Handshake({"04", "66"}, "6A"), Handshake({"06", "62"}, "68"))))
      << world.Trace("sim") << bridge.Err();
  const Result empty = world.Run(program, "");
  EXPECT_EQ(empty.status, kind.secondStartWithoutText) << empty.err;
  EXPECT_FALSE(bridge.Ended());
  EXPECT_EQ(Occurrences(world.Line(), {"PC 04", "PC 66"}), 1);
  Close(bridge);
}

INSTANTIATE_TEST_SUITE_P(Serial, BothBridges, ::testing::Values(kGantrel),
                         [](const auto& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(Older, BothBridges, ::testing::Values(kBrevlin),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
