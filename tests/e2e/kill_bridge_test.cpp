// gantrel killed with SIGKILL at random moments, under client traffic that
// makes it save the status table ("GUI Closed") and read and write its
// settings: "Device.sts" is always absent or a whole table, the settings file
// always parses and keeps what it held.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <sstream>

#include "hestara/formats/status_file.h"
#include "platform/posix/settings_store.h"
#include "tests/e2e/hostile_bridge.h"

namespace {

using hestara::platform::WindowHandle;

TEST(KillBridge, SigkillLeavesTheStatusFileAndSettingsWhole) {
  if (!hostile::BridgeBuilt()) GTEST_SKIP() << "gantrel is not built";
  rv22t::testing::ScratchDir dir;
  const std::string runtimeDir = dir / "run";
  const std::string work = dir / "work";
  const std::string settingsPath = dir / "settings.reg";
  const std::string linkPath = dir / "com2";
  const std::string statusPath = work + "/Device.sts";
  mkdir(runtimeDir.c_str(), 0700);
  mkdir(work.c_str(), 0700);
  hostile::WriteSettings(settingsPath, work + "/", linkPath);

  rv22t::testing::SimProcess sim({"--link", linkPath, "--control", dir / "control", "--timing", "fast", "--command",
                                  "module A1 lamp", "--command", "module A2 appliance"});
  ASSERT_TRUE(sim.WaitFor(linkPath));

  class Quiet : public hestara::platform::IWindowHandler {
   public:
    std::uint32_t OnCopyData(WindowHandle, std::uint32_t, std::span<const std::uint8_t>) override { return 0; }
  } quiet;

  std::mt19937 rng(4242);
  int saved = 0;
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string before = hostile::ReadText(statusPath);
    hostile::Bridge bridge(settingsPath, runtimeDir, dir / "gantrel.err");
    auto windows = hostile::ClientWindows(runtimeDir, 1000);
    const WindowHandle self = windows->OpenWindow("KillTest", "client", quiet);

    // Traffic until the kill: commands, status saves, status requests.
    std::atomic<bool> stop{false};
    std::thread traffic([&] {
      WindowHandle target = 0;
      while (!stop && target == 0) {
        target = windows->LookUpWindow(hostile::kBridgeClass, hostile::kBridgeTitle);
        if (target == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      for (int i = 0; !stop && target != 0; ++i) {
        hostile::SendText(*windows, target, self, 3, i % 2 ? "A1 On" : "A1,2 Off");
        hostile::SendText(*windows, target, self, 4110, "");  // "GUI Closed": saves Device.sts
        if (i % 5 == 0) hostile::SendText(*windows, target, self, 12, "");
      }
    });
    // The moment: anywhere from the start-up to well into the traffic.
    std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(rng() % 700)));
    const auto status = bridge.Kill(SIGKILL);
    stop = true;
    traffic.join();
    windows->DestroyWindow(self);
    windows.reset();
    ASSERT_TRUE(status && WIFSIGNALED(*status)) << bridge.Errors();

    const std::string after = hostile::ReadText(statusPath);
    if (after.empty()) {
      EXPECT_TRUE(before.empty()) << "Device.sts vanished";
    } else {
      EXPECT_EQ(after.size(), hestara::kStatusFileSize);
      if (after != before) ++saved;
    }

    std::ostringstream errors;
    auto settings = hestara::platform::posix::CreateFileSettingsStore(settingsPath, &errors);
    EXPECT_EQ(settings->GetDword("Software\\Zorv\\Hestara(TM)", "COM_Index"), 2u);
    EXPECT_EQ(settings->GetString("Software\\Zorv\\Hestara(TM)\\Ports", "COM2"), linkPath);
    EXPECT_EQ(settings->GetDefault("Software\\Zorv\\Hestara(TM)\\WorkingDirectory"), work + "/");
    EXPECT_EQ(errors.str(), "");
  }
  // The test means something only if some saves happened before a kill.
  EXPECT_GT(saved, 0);
}

}  // namespace
