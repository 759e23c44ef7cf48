// The children of a --simulate run (bridge_common/simulate_run.h) as real
// processes: rv22t-sim of the model on the run's line, ridevadi serving its
// device in the run's directory on that line, and what a failed start says.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "bridge_common/simulate_run.h"
#include "hestara/protocol/driver_data.h"
#include "platform/platform_factory.h"
#include "tests/e2e/driver_process.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

class SimulateChildren : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir / "device");
    fs::permissions(dir / "device", fs::perms::owner_all);
    std::ofstream(dir / "settings.reg")
        << "Windows Registry Editor Version 5.00\n\n"
        << "[HKEY_CURRENT_USER\\Software\\Zorv\\Hestara(TM)\\Interface]\n@=\"RP20T\"\n";
  }
  std::unique_ptr<hestara::platform::IChildProcess> Sim(std::string* error) {
    bridge_common::SimulatorChildOptions sim;
    sim.linkPath = dir / "line";
    sim.model = "RP20T";
    sim.control = dir / "ctl";
    return bridge_common::StartSimulatorChild(sim, error);
  }
  bridge_common::DriverChildOptions Driver() const {
    bridge_common::DriverChildOptions driver;
    driver.linePath = dir / "line";
    driver.settingsPath = dir / "settings.reg";
    driver.runtimeDir = dir / "run";
    driver.deviceDir = dir / "device";
    driver.trace = dir / "driver.trace";
    return driver;
  }
  std::unique_ptr<hestara::platform::IDevices> Devices() const {
    hestara::platform::DeviceOptions options;
    options.location = dir / "device";
    options.trace = [](std::string_view) {};
    return hestara::platform::MakeDevices(options);
  }

  rv22t::testing::ScratchDir scratch;
  fs::path dir = fs::path(scratch / "run").parent_path();
};

TEST_F(SimulateChildren, TheSimulatorOfTheModelAndTheDriverOnItsLineServeTheRunAndEndWhenStopped) {
  std::string error;
  auto sim = Sim(&error);
  ASSERT_TRUE(sim) << error;
  auto devices = Devices();
  auto driver = bridge_common::StartDriverChild(Driver(), *devices, &error);
  ASSERT_TRUE(driver) << error;
  EXPECT_THAT(rv22t::testing::Ctl(scratch, dir / "ctl", {"state"}).out, HasSubstr("model=RP20T"));
  // The device opens in the run's directory and its block has the settings' model.
  const auto handle = devices->OpenDevice("\\\\.\\RIDEVADI.VXD");
  ASSERT_NE(handle, 0u);
  std::vector<std::uint8_t> block(hestara::kDrvDataSize);
  const auto read = devices->DeviceControl(handle, hestara::kIoctlReadBlock, {}, block);
  ASSERT_TRUE(read.ok);
  EXPECT_EQ(block[260], hestara::kModelRP20T);
  devices->CloseDevice(handle);

  EXPECT_EQ(driver->Stop(10000), 0);
  EXPECT_EQ(devices->OpenDevice("\\\\.\\RIDEVADI.VXD"), 0u);  // its device went with it
  EXPECT_EQ(sim->Stop(10000), 0);
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "line")));
}

TEST_F(SimulateChildren, ADriverThatCannotServeEndsAndTheStartSaysWhy) {
  std::string error;
  auto sim = Sim(&error);
  ASSERT_TRUE(sim) << error;
  // A device directory others can write: the driver refuses it and ends.
  fs::permissions(dir / "device", fs::perms::owner_all | fs::perms::group_write);
  auto devices = Devices();
  EXPECT_EQ(bridge_common::StartDriverChild(Driver(), *devices, &error), nullptr);
  EXPECT_THAT(error, HasSubstr("did not serve its device"));
  EXPECT_THAT(error, HasSubstr("ended with status 1"));
}

}  // namespace
