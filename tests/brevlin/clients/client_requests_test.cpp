// Every client request of the older bridge, per interface model: its result,
// what it did and the lines it wrote to the screen text.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/brevlin/clients/clients_rig.h"

namespace brevlin::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr std::uint8_t kAny = 0;  // the case holds for every model
constexpr std::uint8_t kRV20T = hestara::kModelRV20T;
constexpr std::uint8_t kRV22T = hestara::kModelRV22T;
constexpr std::uint8_t kRP20T = hestara::kModelRP20T;
constexpr std::int32_t kMonitorBefore = 7;     // neither 0 nor 1: any change shows
constexpr std::uint32_t kComIndexBefore = 2;
const std::string kKey = "Software\\Zorv\\Hestara(TM)";

std::string ModelName(std::uint8_t model) {
  return model == kRV20T ? "RV20T" : model == kRP20T ? "RP20T" : "RV22T";
}

Bytes Text(std::string_view text, bool terminated = true) {
  Bytes out(text.begin(), text.end());
  if (terminated) out.push_back(0);
  return out;
}

// A queued message: the clock by its lead byte, flags (byte 6, bits 2..0)
// and the RP20T's code byte; anything else in hexadecimal with its type.
std::string Describe(const tagQUEUE& m) {
  const auto b = m.bytes();
  if (m.chType == kTypeBlock && b.size() >= 7 && (b[0] == 0x9B || b[0] == 0x7B)) {
    std::string s = "clock " + Hex(b.first(1)) + " flags " + std::to_string(b[6] & 7);
    if (b.size() == 8) s += " code " + Hex(b.subspan(7, 1));
    return s;
  }
  std::string s = Hex(b);
  if (m.chType != kTypeStandard) s += " type " + std::to_string(m.chType);
  return s;
}

// Everything a request may have done, in a fixed order.
std::vector<std::string> Effects(ClientsRig& rig, const ClientWindow& client) {
  std::vector<std::string> out;
  for (const auto& m : rig.queue.qQueueBase()) out.push_back("queue " + Describe(m));
  for (const auto& t : rig.translator.texts) out.push_back("translate '" + t + "'");
  if (rig.receive.rv20Macros != 0) out.push_back("RV20 macro");
  if (rig.memoryImage.loads != 0) out.push_back("memory image");
  if (rig.clientStatus.updates != 0) out.push_back("bUpdate");
  if (rig.clientStatus.saves != 0) out.push_back("Device.sts");
  if (rig.bMonitor != kMonitorBefore) out.push_back("bMonitor " + std::to_string(rig.bMonitor));
  if (rig.queue.bComTest) out.push_back("bComTest");
  if (const auto index = rig.settings.GetDword(kKey, "COM_Index"); index && *index != kComIndexBefore) {
    out.push_back("COM_Index " + std::to_string(*index));
  }
  bool reopened = !rig.devices.closes.empty();
  for (const auto& name : rig.devices.opens) reopened = reopened && name == kComms;
  if (reopened) out.push_back("reopened");
  if (const auto period = rig.windows.TimerPeriod(rig.main, kStatusTimer)) {
    out.push_back("timer 13 " + std::to_string(*period));
  }
  for (const auto w : rig.chain.usList()) {
    if (w == client.handle) out.push_back("registered");
  }
  for (const auto& r : client.received) {
    out.push_back("code " + std::to_string(r.code) + " " + std::to_string(r.data.size()) + " bytes");
  }
  return out;
}

// The screen text without the queue's own "Queue: " lines (the effects show what was queued).
std::vector<std::string> Lines(const ClientsRig& rig) {
  std::vector<std::string> out;
  for (const auto& l : rig.screen.lines) {
    if (l.rfind("Queue: ", 0) != 0) out.push_back(l);
  }
  return out;
}

struct RequestCase {
  std::uint8_t model;  // kAny: every model
  std::uint32_t code;
  Bytes payload;
  std::uint32_t result;
  std::vector<std::string> lines;
  std::vector<std::string> effects;
  bool comIndex = true;  // "COM_Index" exists
};

// The client is the first window after the bridge's: 0x1002.
const std::string kRegisterLine = "Register: 02 10 00 00";
const std::string kUnregisterLine = "Unregister: 02 10 00 00";

const std::vector<RequestCase> kCases = {
    // Registration: the advise follows on timer 13 (client_chain_test.cpp).
    {kAny, 1, {}, 1, {kRegisterLine}, {"timer 13 500", "registered"}},
    {kAny, 2, {}, 1, {kUnregisterLine}, {}},
    // Command text: no ring test here, the translator takes every text.
    {kAny, 3, Text("A1 On"), 1, {}, {"translate 'A1 On'"}},
    {kAny, 4096, Text("A1 On"), 1, {}, {"translate 'A1 On'"}},
    {kAny, 3, Text("A1 On", false), 1, {}, {"translate 'A1 O'"}},  // counted without its terminator
    {kAny, 3, Text("Ring 1"), 1, {}, {"translate 'Ring 1'"}},
    {kAny, 3, {}, 1, {}, {"translate ''"}},
    // The status table goes to the requester alone: an unregistered one gets nothing.
    {kAny, 4, {}, 1, {"PC Status request"}, {}},
    // Macro timer purge.
    {kRV22T, 7, {}, 1, {"Macro timer purge"}, {"queue clock 9B flags 4"}},
    {kRP20T, 4097, {}, 1, {"Macro timer purge"}, {"queue clock 7B flags 4 code 66"}},
    {kRV20T, 7, {}, 1, {"RV20 macro"}, {"RV20 macro"}},
    {kRV20T, 4097, {}, 1, {"RV20 macro"}, {"RV20 macro"}},
    {kRV22T, 16, {}, 1, {"Macro timer purge"}, {"queue clock 9B flags 4"}},
    {kRV20T, 16, {}, 1, {"Macro timer purge"}, {"RV20 macro"}},
    // The RP20T's wake-up timer ("PowerDetect" 0,0); nothing is logged.
    {kRP20T, 9, {}, 1, {}, {"queue CB 00 00 00 00 00 00 type 1"}},
    {kRP20T, 4101, {}, 1, {}, {"queue CB 00 00 00 00 00 00 type 1"}},
    {kRV22T, 9, {}, 1, {}, {}},
    {kRV20T, 4101, {}, 1, {}, {}},
    // The RP20T's module code: the payload's, else the setting "RP20T" (A1).
    {kRP20T, 10, Text("B2"), 1, {"Change Module code"}, {"queue clock 7B flags 0 code EE"}},
    {kRP20T, 4102, {}, 1, {"Change Module code"}, {"queue clock 7B flags 0 code 66"}},
    {kRV22T, 10, Text("B2"), 1, {"Change Module code"}, {}},
    {kRV20T, 4102, {}, 1, {"Change Module code"}, {}},
    // The memory image, not for the RV20T.
    {kRV22T, 11, {}, 1, {"Download EEPROM"}, {"memory image"}},
    {kRP20T, 4103, {}, 1, {"Download EEPROM"}, {"memory image"}},
    {kRV20T, 11, {}, 1, {"Download EEPROM"}, {}},
    // The interface status: the byte by model, bUpdate for the request only.
    {kRV22T, 12, {}, 1, {"Request status from interface"}, {"queue 8B type 7", "bUpdate"}},
    {kRP20T, 4104, {}, 1, {"Request status from interface"}, {"queue 6B type 7", "bUpdate"}},
    {kRV20T, 12, {}, 1, {"Request status from interface"}, {"bUpdate"}},
    {kRV20T, 4104, {}, 1, {"Request status from interface"}, {"bUpdate"}},
    {kRV22T, 13, {}, 1, {"Battery level"}, {"queue 8B type 7"}},
    {kRP20T, 4105, {}, 1, {"Battery level"}, {"queue 6B type 7"}},
    {kRV20T, 13, {}, 1, {"Battery level"}, {}},
    // The clock: with a payload only; its first word clears the address.
    {kAny, 14, {}, 1, {"Download clock"}, {}},
    {kRV22T, 14, Word(1), 1, {"Download clock"}, {"queue clock 9B flags 1"}},
    {kRV20T, 4106, Word(0), 1, {"Download clock"}, {"queue clock 9B flags 0"}},
    {kRP20T, 4107, {1}, 1, {"Download clock"}, {"queue clock 7B flags 1 code 66"}},  // missing bytes count 0
    {kRV22T, 15, {}, 1, {"Change battery"}, {"queue clock 9B flags 2"}},
    {kRP20T, 4108, {}, 1, {"Change battery"}, {"queue clock 7B flags 2 code 66"}},
    // The monitor flag.
    {kAny, 4098, {}, 1, {"Monitor open"}, {"bMonitor 1"}},
    {kAny, 4099, {}, 1, {"Monitor closed"}, {"bMonitor 0"}},
    // The communications test: the device reopened, then the clock (the RV20T's macro).
    {kRV22T, 4100, {}, 1, {"Communications Test"}, {"queue clock 9B flags 0", "bComTest", "reopened"}},
    {kRP20T, 4100, {}, 1, {"Communications Test"}, {"queue clock 7B flags 0 code 66", "bComTest", "reopened"}},
    {kRV20T, 4100, {}, 1, {"Communications Test"}, {"RV20 macro", "bComTest", "reopened"}},
    // The hail test: B is house code 14; anything else counts 16, taken to 8 bits.
    {kAny, 4109, Text("B"), 1, {"Hail test"}, {"queue 06 E8"}},
    {kAny, 4109, Text("b"), 1, {"Hail test"}, {"queue 06 08"}},
    {kAny, 4109, {}, 1, {"Hail test"}, {"queue 06 08"}},
    {kAny, 4110, {}, 1, {"GUI Closed"}, {"Device.sts"}},
    // The port change: no line, no message; its own result is not passed on.
    {kAny, 4112, Text("3"), 1, {}, {"COM_Index 3", "reopened"}},
    {kAny, 4112, Text("a COM10"), 1, {}, {"COM_Index 10", "reopened"}},
    {kAny, 4112, Text("0 COM1"), 1, {}, {}},  // index 0: refused, the device stays open
    {kAny, 4112, Text("3"), 1, {}, {}, false},  // no "COM_Index": nothing written, nothing reopened
    {kAny, 4112, {}, 1, {}, {"reopened"}},     // no text: only the device reopened
    // Codes the bridge does not know: result 0, nothing done.
    {kAny, 0, {}, 0, {}, {}},
    {kAny, 5, {}, 0, {}, {}},
    {kAny, 6, {}, 0, {}, {}},
    {kAny, 8, {}, 0, {}, {}},
    {kAny, 17, {}, 0, {}, {}},
    {kAny, 18, {}, 0, {}, {}},
    {kAny, 4111, {}, 0, {}, {}},
    {kAny, 4113, {}, 0, {}, {}},
    {kAny, 0x10003, Text("A1 On"), 0, {}, {}},  // the whole 32 bits select the request
};

TEST(BrevlinClientRequestsTest, EveryCodeByModel) {
  for (const auto& c : kCases) {
    for (const std::uint8_t model : {kRV22T, kRP20T, kRV20T}) {
      if (c.model != kAny && c.model != model) continue;
      SCOPED_TRACE("code " + std::to_string(c.code) + " " + Hex(c.payload) + " with the " + ModelName(model));
      ClientsRig rig(model);
      if (c.comIndex) rig.settings.SetDword(kKey, "COM_Index", kComIndexBefore);
      rig.bMonitor = kMonitorBefore;
      ClientWindow& client = rig.Client();
      rig.Forget();
      EXPECT_EQ(rig.Request(client, c.code, c.payload), c.result);
      EXPECT_EQ(Lines(rig), c.lines);
      EXPECT_EQ(Effects(rig, client), c.effects);
    }
  }
}

TEST(BrevlinClientRequestsTest, NoRecordOrNoSenderIsResultZeroWithNothingDone) {
  ClientsRig rig;
  ClientWindow& client = rig.Client();
  rig.Forget();
  const hestara::CopyDataRecord registration{1, 0, nullptr};
  EXPECT_EQ(rig.messages.ProcessWM_COPYDATA(client.handle, nullptr), 0u);
  EXPECT_EQ(rig.messages.ProcessWM_COPYDATA(0, &registration), 0u);
  EXPECT_THAT(rig.chain.usList(), IsEmpty());
  EXPECT_THAT(rig.screen.lines, IsEmpty());
  EXPECT_FALSE(rig.windows.TimerPeriod(rig.main, kStatusTimer));
}

TEST(BrevlinClientRequestsTest, CommandTextNeverCopiesMoreThanTheBufferHoldsOrThePayloadCarries) {
  struct Case {
    std::uint32_t cbData;  // the payload's size
    std::size_t letters;   // how many of its bytes are 'x' (the rest are zero)
    std::size_t translated;
  };
  const std::vector<Case> cases = {
      {301, 300, 300},         // no limit beyond the count
      {0x10004, 0x10004, 4},   // only the low 16 bits count for the buffer: 4 + 1 bytes
      {0x10001, 0x10001, 1},   // a buffer of 2 bytes holds 1 character, whatever cbData - 1 says
      {5, 5, 4},               // counted without a terminator: the last one is lost
      {1, 1, 0},
      {0, 0, 0},
      {20, 3, 3},              // up to the first zero byte
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cbData);
    ClientsRig rig;
    ClientWindow& client = rig.Client();
    Bytes payload(c.cbData, 0);
    std::fill_n(payload.begin(), c.letters, 'x');
    EXPECT_EQ(rig.Request(client, 3, payload), 1u);
    ASSERT_EQ(rig.translator.texts.size(), 1u);
    EXPECT_EQ(rig.translator.texts[0], std::string(c.translated, 'x'));
  }
}

TEST(BrevlinClientRequestsTest, CommunicationsTestClearsTheBlocksFlagsAndWritesIt) {
  ClientsRig rig;
  rig.queue.ddData().bTransmitFlags = hestara::kTxStarted;
  rig.queue.ddData().bReceivedFlags = hestara::kRxPoll;
  rig.queue.ddData().bPos = 5;
  ClientWindow& client = rig.Client();
  rig.Forget();
  rig.Request(client, 4100);
  const auto writes = rig.devices.CallsWith(hestara::kIoctlWriteBlock);
  ASSERT_FALSE(writes.empty());
  const auto first = hestara::UnpackDriverData(writes.front().input);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->bTransmitFlags, hestara::kTxIdle);
  EXPECT_EQ(first->bReceivedFlags, hestara::kRxIdle);
  EXPECT_EQ(first->bPos, 0);
  EXPECT_EQ(first->bInterface, hestara::kModelRV22T);  // the model stays
}

}  // namespace
}  // namespace brevlin::testing
