// ridevadi on rv22t-sim, for each model, with a test client standing in for
// the older bridge: the handshake of a transmission, the status reply, a poll
// and its upload, a macro notice and the time request, flag by flag, with the
// bytes of the simulator's trace.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/e2e/driver_process.h"

namespace {

using namespace ridevadi::testing;
using hestara::tagDRVDATA;

struct ModelCase {
  const char* name;
  std::uint8_t model;
  std::optional<std::uint8_t> statusRequest;
  std::uint8_t timeRequestFlag;
  const char* timeRequestByte;
};

class DriverOnSim : public ::testing::TestWithParam<ModelCase> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(world_.StartSim(GetParam().name));
    world_.StartDriver();
    ASSERT_TRUE(world_.WaitServing()) << world_.DriverErr();
    bridge_ = std::make_unique<TestBridge>(world_.RunDir());
    ASSERT_TRUE(bridge_->Open());
    ASSERT_TRUE(bridge_->Register());
    auto d = bridge_->Block();
    d.bInterface = GetParam().model;
    ASSERT_TRUE(bridge_->Write(d));
  }

  // One chunk as the bridge sends it: flags 1 with the checksum, the bytes,
  // then 00 on the checksum's notification, and the end on 0x55's.
  void Transmit(const Bytes& chunk, std::uint8_t checksum) {
    ASSERT_TRUE(bridge_->Flags(hestara::kTxStarted, 0, checksum));
    ASSERT_TRUE(bridge_->Send(chunk));
    auto d = bridge_->Notified();
    ASSERT_TRUE(d) << world_.DriverTrace();
    EXPECT_EQ(d->bTransmitFlags, hestara::kTxChecksumMatched);
    ASSERT_TRUE(bridge_->Send({0x00}));
    d = bridge_->Notified();
    ASSERT_TRUE(d) << world_.DriverTrace();
    EXPECT_EQ(d->bTransmitFlags, hestara::kTxReady);
    ASSERT_TRUE(bridge_->Flags(0, 0));
  }

  // Waits until the simulator's trace holds these bytes in a row.
  bool SimTraced(const std::vector<std::string>& bytes) {
    return WaitUntil([&] {
      const auto all = TraceBytes(world_.SimTrace());
      return std::search(all.begin(), all.end(), bytes.begin(), bytes.end()) != all.end();
    });
  }

  DriverWorld world_;
  std::unique_ptr<TestBridge> bridge_;
};

TEST_P(DriverOnSim, A1OnGoesOutThroughTheChecksumAndReadyFlags) {
  Transmit({0x04, 0x66}, 0x6A);
  Transmit({0x06, 0x62}, 0x68);
  EXPECT_TRUE(SimTraced({"PC 04", "PC 66", "IF 6A", "PC 00", "IF 55", "PC 06", "PC 62", "IF 68", "PC 00", "IF 55"}))
      << world_.SimTrace();
  EXPECT_TRUE(bridge_->Quiet(std::chrono::milliseconds(300)));  // nothing was notified twice
}

TEST_P(DriverOnSim, TheStatusRequestFillsTheBufferWithTheFourteenBytesAndTheDriverSendsTheZero) {
  if (!GetParam().statusRequest) GTEST_SKIP() << "this model has no status request";
  ASSERT_TRUE(bridge_->Flags(0, hestara::kRxStatusRequested));
  ASSERT_TRUE(bridge_->Send({*GetParam().statusRequest}));
  const auto d = bridge_->Notified();
  ASSERT_TRUE(d) << world_.DriverTrace();
  EXPECT_EQ(d->bReceivedFlags, hestara::kRxStatusReply);
  ASSERT_EQ(d->bPos, 14);
  // The 14 bytes as the simulator sent them, then the driver's own 00.
  std::vector<std::string> expected = {"PC " + Hex(&*GetParam().statusRequest, 1)};
  for (int i = 0; i < 14; ++i) expected.push_back("IF " + Hex(d->bBuffer + i, 1));
  expected.push_back("PC 00");
  EXPECT_TRUE(SimTraced(expected)) << world_.SimTrace();
}

TEST_P(DriverOnSim, APollThenTheUploadWithTheBytesTheSimulatorSent) {
  ASSERT_EQ(world_.Ctl({"upload", "02 66 62"}).status, 0);
  ASSERT_EQ(world_.Ctl({"powerline", "A1 On"}).status, 0);
  auto d = bridge_->Notified();
  ASSERT_TRUE(d) << world_.DriverTrace();
  EXPECT_EQ(d->bReceivedFlags, hestara::kRxPoll);
  ASSERT_TRUE(bridge_->Send({0xC3}));
  d = bridge_->Notified();
  // An interface that did not see the C3 in time polls again, as a bridge
  // answers it: with C3 again.
  for (int repeats = 0; d && d->bReceivedFlags == hestara::kRxPoll && repeats < 5; ++repeats) {
    ASSERT_TRUE(bridge_->Send({0xC3}));
    d = bridge_->Notified();
  }
  ASSERT_TRUE(d) << world_.DriverTrace();
  EXPECT_EQ(d->bReceivedFlags, hestara::kRxUpload);
  ASSERT_EQ(d->bPos, 4);
  EXPECT_EQ(Hex(d->bBuffer, 4), "03 02 66 62");  // the length first, as the upload's decoder reads it
  EXPECT_TRUE(SimTraced({"PC C3", "IF 03", "IF 02", "IF 66", "IF 62"})) << world_.SimTrace();
  ASSERT_TRUE(bridge_->Flags(0, 0));
}

TEST_P(DriverOnSim, AMacroNoticeAndThenTheTimeRequest) {
  ASSERT_EQ(world_.Ctl({"macro", "00", "40"}).status, 0);
  auto d = bridge_->Notified();
  ASSERT_TRUE(d) << world_.DriverTrace();
  EXPECT_EQ(d->bReceivedFlags, hestara::kRxMacroBlock);
  EXPECT_EQ(Hex(d->bBuffer, 2), "00 40");
  ASSERT_TRUE(bridge_->Flags(0, 0));

  ASSERT_EQ(world_.Ctl({"powerfail"}).status, 0);
  d = bridge_->Notified();
  ASSERT_TRUE(d) << world_.DriverTrace();
  EXPECT_EQ(d->bReceivedFlags, GetParam().timeRequestFlag);
  EXPECT_TRUE(SimTraced({std::string("IF ") + GetParam().timeRequestByte})) << world_.SimTrace();
}

INSTANTIATE_TEST_SUITE_P(
    Models, DriverOnSim,
    ::testing::Values(ModelCase{"RV22T", hestara::kModelRV22T, 0x8B, hestara::kRxTimeRequest, "A5"},
                      ModelCase{"RV20T", hestara::kModelRV20T, std::nullopt, hestara::kRxTimeRequest, "A5"},
                      ModelCase{"RP20T", hestara::kModelRP20T, 0x6B, hestara::kRxTimeRequestRp20, "A6"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

class OlderModels : public ::testing::Test {
 protected:
  void Start(const char* model) {
    ASSERT_TRUE(world_.StartSim(model));
    world_.StartDriver();
    ASSERT_TRUE(world_.WaitServing()) << world_.DriverErr();
    bridge_ = std::make_unique<TestBridge>(world_.RunDir());
    ASSERT_TRUE(bridge_->Open());
    ASSERT_TRUE(bridge_->Register());
  }
  void Transmit(const Bytes& chunk, std::uint8_t checksum) {
    ASSERT_TRUE(bridge_->Flags(hestara::kTxStarted, 0, checksum));
    ASSERT_TRUE(bridge_->Send(chunk));
    auto d = bridge_->Notified();
    ASSERT_TRUE(d) << world_.DriverTrace();
    ASSERT_EQ(d->bTransmitFlags, hestara::kTxChecksumMatched);
    ASSERT_TRUE(bridge_->Send({0x00}));
    d = bridge_->Notified();
    ASSERT_TRUE(d) << world_.DriverTrace();
    ASSERT_EQ(d->bTransmitFlags, hestara::kTxReady);
    ASSERT_TRUE(bridge_->Flags(0, 0));
  }
  DriverWorld world_;
  std::unique_ptr<TestBridge> bridge_;
};

TEST_F(OlderModels, TheRp20tClockMessageOfEightBytesGoesThrough) {
  Start("RP20T");
  // 7B, six clock bytes and the house and unit code; the checksum leaves out the 7B.
  Transmit({0x7B, 0x1E, 0x2D, 0x06, 0x10, 0x02, 0x60, 0x66}, 0x29);
  const auto state = world_.Ctl({"state"});
  EXPECT_NE(state.out.find("clock=12:45:30"), std::string::npos) << state.out;
  EXPECT_NE(state.out.find("module_code=A1"), std::string::npos) << state.out;
}

TEST_F(OlderModels, TheRv20tInstantMacroOfFortyThreeBytesGoesThrough) {
  Start("RV20T");
  Bytes block = {0xFB};
  for (std::uint8_t i = 1; i <= 42; ++i) block.push_back(i);
  Transmit(block, 0x87);  // 1 + 2 + ... + 42 = 903
  const auto state = world_.Ctl({"state"});
  std::string expected = "instant_macro=";
  for (int i = 1; i <= 42; ++i) {
    char t[4];
    std::snprintf(t, sizeof t, "%02x", i);
    expected += t;
  }
  EXPECT_NE(state.out.find(expected), std::string::npos) << state.out;
}

TEST_F(OlderModels, ALineThatVanishesIsOpenedAgainAndCode4FailsMeanwhile) {
  Start("RV22T");
  world_.StopSim();
  ASSERT_TRUE(WaitUntil([&] { return world_.DriverErr().find("lost") != std::string::npos; })) << world_.DriverErr();
  EXPECT_TRUE(WaitUntil([&] { return !bridge_->Send({0x04, 0x66}); }));  // the line is away
  ASSERT_TRUE(world_.StartSim("RV22T"));
  ASSERT_TRUE(WaitUntil([&] {
    const std::string err = world_.DriverErr();
    const auto lost = err.find("lost");
    return lost != std::string::npos && err.find(") open\n", lost) != std::string::npos;
  })) << world_.DriverErr();
  ASSERT_TRUE(bridge_->Flags(0, 0));
  Transmit({0x04, 0x66}, 0x6A);
}

}  // namespace
