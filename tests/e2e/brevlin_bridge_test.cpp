// The older bridge end to end: brevlin, ridevadi and rv22t-sim as processes,
// each model where it differs. The start-up status request after the hold,
// menu commands on the line with the whole handshake through the driver, the
// power-fail's clock, a silent interface's retries and reset, the driver's
// loss and return, SIGTERM, the options.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <string>
#include <vector>

#include "tests/e2e/brevlin_process.h"

namespace {

using namespace brevlin_e2e;
using ::testing::HasSubstr;
using ::testing::Not;

const std::vector<std::string> kA1 = Handshake({"04", "66"}, "6A");
const std::vector<std::string> kOnA = Handshake({"06", "62"}, "68");

struct StartCase {
  const char* model;
  const char* request;  // the status request, empty: none
};

class BrevlinStart : public ::testing::TestWithParam<StartCase> {
 protected:
  BrevlinWorld world;
};

TEST_P(BrevlinStart, TheStatusRequestOfTheModelGoesOutAfterTheHoldAndTheMenuPutsA1OnTheLine) {
  const auto started = std::chrono::steady_clock::now();
  auto& bridge = world.StartAll(GetParam().model);
  const std::string request = GetParam().request;
  if (!request.empty()) {
    ASSERT_TRUE(world.WaitStatusReply(request)) << world.Trace("sim") << bridge.Err();
    // Not before the 1500 ms hold (counted from before the bridge started).
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1500));
    EXPECT_EQ(Occurrences(world.Line(), {"PC " + request}), 1);
  }
  // The menu: house A, unit 1 (the address), On (the function).
  world.Menu(kMenuHouseA);
  world.Menu(kMenuUnit1);
  world.Menu(kMenuOn);
  ASSERT_TRUE(world.LineShows(kA1)) << world.Trace("sim") << world.DriverTrace();
  ASSERT_TRUE(world.LineShows(kOnA)) << world.Trace("sim") << world.DriverTrace();
  const auto bytes = world.Line();
  // The address before the function; each message once (no retry was needed).
  const auto address = std::search(bytes.begin(), bytes.end(), kA1.begin(), kA1.end());
  const auto function = std::search(bytes.begin(), bytes.end(), kOnA.begin(), kOnA.end());
  EXPECT_LT(address, function);
  EXPECT_EQ(Occurrences(bytes, {"PC 04", "PC 66"}), 1);
  EXPECT_EQ(Occurrences(bytes, {"PC 06", "PC 62"}), 1);
  if (request.empty()) {
    // The RV20T is asked for no status: nothing but the menu's messages went out.
    EXPECT_EQ(bytes.front(), "PC 04") << world.Trace("sim");
  }
  // The interface put both on the power line.
  EXPECT_THAT(world.Trace("sim"), HasSubstr("power line: sent A1\n"));
  EXPECT_THAT(world.Trace("sim"), HasSubstr("power line: sent A On\n"));
}

INSTANTIATE_TEST_SUITE_P(Models, BrevlinStart,
                         ::testing::Values(StartCase{"RV22T", "8B"}, StartCase{"RP20T", "6B"},
                                           StartCase{"RV20T", ""}),
                         [](const auto& info) { return std::string(info.param.model); });

struct ClockCase {
  const char* model;
  const char* request;        // the interface's time request
  const char* first;          // the clock message's first byte
  std::size_t length;         // its bytes
  const char* statusRequest;  // the start-up status request
};

class BrevlinPowerFail : public ::testing::TestWithParam<ClockCase> {
 protected:
  BrevlinWorld world;
};

TEST_P(BrevlinPowerFail, ThePowerFailIsAnsweredWithTheClockThroughTheHandshake) {
  auto& bridge = world.StartAll(GetParam().model);
  ASSERT_TRUE(world.WaitStatusReply(GetParam().statusRequest)) << world.Trace("sim") << bridge.Err();
  ASSERT_EQ(world.SimControl("sim", "powerfail").status, 0);
  // The time request, then the clock: its bytes, the checksum, 00, 55.
  ASSERT_TRUE(WaitFor([&] {
    const auto bytes = world.Line();
    const auto at = std::find(bytes.begin(), bytes.end(), std::string("IF ") + GetParam().request);
    if (at == bytes.end()) return false;
    const auto clock = std::find(at, bytes.end(), std::string("PC ") + GetParam().first);
    return bytes.end() - clock >= static_cast<std::ptrdiff_t>(GetParam().length + 3) &&
           *(clock + static_cast<std::ptrdiff_t>(GetParam().length) + 1) == "PC 00" &&
           *(clock + static_cast<std::ptrdiff_t>(GetParam().length) + 2) == "IF 55";
  })) << world.Trace("sim") << world.DriverTrace();
  EXPECT_THAT(world.SimControl("sim", "state").out, Not(HasSubstr("clock=unset"))) << world.Trace("sim");
}

INSTANTIATE_TEST_SUITE_P(Models, BrevlinPowerFail,
                         ::testing::Values(ClockCase{"RV22T", "A5", "9B", 7, "8B"},
                                           ClockCase{"RP20T", "A6", "7B", 8, "6B"}),
                         [](const auto& info) { return std::string(info.param.model); });

TEST(BrevlinSilence, ASilentInterfaceIsAskedSixTimesThenTheQueuesAreResetAndTheNextCommandGoesThrough) {
  BrevlinWorld world;
  auto& bridge = world.StartAll("RV22T");
  ASSERT_TRUE(world.WaitStatusReply("8B")) << world.Trace("sim") << bridge.Err();
  ASSERT_EQ(world.SimControl("sim", "fault silent 6").status, 0);
  world.Menu(kMenuUnit1);
  // Six sends of 04 66, each met with silence, then the warning 73.
  ASSERT_TRUE(WaitFor([&] { return bridge.Err().find(kSilenceNotice) != std::string::npos; },
                      std::chrono::seconds(40)))
      << world.Trace("sim") << bridge.Err();
  EXPECT_EQ(Occurrences(world.Line(), {"PC 04", "PC 66"}), 6) << world.Trace("sim");
  EXPECT_EQ(Count(bridge.Err(), kSilenceNotice), 1);
  // The queue is empty: the reset sent nothing more. A new address after the
  // reset goes out with the whole handshake.
  world.Menu(kMenuOn);
  world.Menu(kMenuUnit1);
  ASSERT_TRUE(world.LineShows(kA1)) << world.Trace("sim");
  EXPECT_EQ(Occurrences(world.Line(), {"PC 04", "PC 66"}), 7);
}

TEST(BrevlinDriverLoss, TheDriverKilledIsReportedOnceAndTheBridgeWorksAgainWithARestartedDriver) {
  BrevlinWorld world;
  auto& bridge = world.StartAll("RV22T");
  ASSERT_TRUE(world.WaitStatusReply("8B")) << world.Trace("sim") << bridge.Err();
  // The driver goes without a word; the bridge learns it at its next write.
  world.Driver().Signal("KILL");
  ASSERT_TRUE(world.Driver().WaitEnd());
  world.Menu(kMenuUnit1);
  ASSERT_TRUE(WaitFor([&] { return bridge.Err().find(kDriverLostNotice) != std::string::npos; }))
      << bridge.Err();
  // Timer 11 tries every second meanwhile; the warning is not shown again.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  EXPECT_EQ(Count(bridge.Err(), kDriverLostNotice), 1) << bridge.Err();
  // A new driver on the same device: the bridge registers again by itself.
  world.StartDriver("driver2");
  ASSERT_TRUE(world.WaitRegistered("driver2")) << bridge.Err() << world.DriverTrace("driver2");
  // The command of the lost driver was dropped with the queue; a new one goes
  // out with the whole handshake through the new driver.
  world.Menu(kMenuOn);
  world.Menu(kMenuUnit1);
  ASSERT_TRUE(world.LineShows(kA1)) << world.Trace("sim") << world.DriverTrace("driver2");
  EXPECT_EQ(Count(bridge.Err(), kDriverLostNotice), 1) << bridge.Err();
  EXPECT_FALSE(bridge.Ended());
}

// SIGTERM reaches the main loop as a close (not the signal's default end).
Background& CloseWithSigterm(BrevlinWorld& world) {
  auto& bridge = world.StartAll("RV22T");
  EXPECT_TRUE(world.WaitStatusReply("8B")) << world.Trace("sim") << bridge.Err();
  world.Menu(kMenuUnit1);
  world.Menu(kMenuOn);
  EXPECT_TRUE(world.LineShows(kOnA)) << world.Trace("sim");
  bridge.Signal("TERM");
  EXPECT_TRUE(bridge.WaitEnd()) << bridge.Err();
  return bridge;
}

TEST(BrevlinClose, SigtermClosesTheBridgeInOrder) {
  BrevlinWorld world;
  auto& bridge = CloseWithSigterm(world);
  EXPECT_EQ(bridge.ExitStatus(), 0) << bridge.Err();
  EXPECT_THAT(bridge.Err(), HasSubstr("brevlin: bridge closed (exit code 0)"));
}

TEST(BrevlinClose, SigtermClosesTheBridgeWithTheStatusFileWritten) {
  BrevlinWorld world;
  auto& bridge = CloseWithSigterm(world);
  EXPECT_EQ(bridge.ExitStatus(), 0) << bridge.Err();
  EXPECT_TRUE(fs::exists(world.Work() / "Device.sts")) << bridge.Err();
}

TEST(BrevlinOptions, HelpNamesTheOptionsAndABadLineIsRefused) {
  BrevlinWorld world;
  const Result help = world.Run("brevlin", "--help");
  EXPECT_EQ(help.status, 0);
  for (const char* option : {"--simulate", "--simulate-trace", "--simulate-control", "--keep-simulate-dir",
                             "--settings", "--runtime-dir", "--device-dir", "COMMAND TEXT", "Exit status"}) {
    EXPECT_THAT(help.out, HasSubstr(option));
  }
  EXPECT_EQ(world.Run("brevlin", "--no-such-option").status, 2);
  const Result without = world.Run("brevlin", "--simulate-trace x");
  EXPECT_EQ(without.status, 2);
  EXPECT_THAT(without.err, HasSubstr("--simulate"));
}

}  // namespace
