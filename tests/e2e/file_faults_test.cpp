// The bridge's data files in a hostile world, as a user meets them: another
// program holding the lock of "zorv.log", a SIGKILL after a change of the
// table, a working directory that cannot be used or lacks its final
// separator, leftovers of interrupted saves.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include "hestara/formats/event_log_file.h"
#include "hestara/formats/status_file.h"
#include "platform/posix/posix_file_system.h"
#include "tests/e2e/gantrel_process.h"

namespace gantrel_e2e {
namespace {

using ::testing::HasSubstr;

class FileFaults : public ::testing::Test {
 protected:
  // A bridge on the simulated interface, running once its start-up status
  // request has been answered.
  Background& BridgeOnSimulator() {
    world.StartSimulator("sim");
    world.StandardSettings();
    world.ComIndex(2);
    auto& bridge = world.StartBridge();
    EXPECT_TRUE(world.WaitRunning(bridge)) << bridge.Err();
    EXPECT_TRUE(WaitFor([&] { return Contains(LineBytes(world.Trace("sim")), {"PC 00"}); })) << world.Trace("sim");
    return bridge;
  }
  // A bridge without a port (COM2 absent): it serves clients and saves its table.
  Background& BridgeWithoutPort(const std::string& workingDirectory) {
    world.Setting("WorkingDirectory", workingDirectory);
    world.MapPort(2, (world.Dir() / "absent").string());
    auto& bridge = world.StartBridge();
    EXPECT_TRUE(WaitFor([&] { return bridge.Err().find("bridge running without a port") != std::string::npos; }))
        << bridge.Err();
    return bridge;
  }
  std::string StatusFile() { return ReadFile(world.Work() / "Device.sts"); }

  BridgeWorld world;
};

// Another program holds the lock of "zorv.log": the bridge keeps serving and
// closes when asked; the entries it could not write go out once the lock is
// free.
TEST_F(FileFaults, ALockHeldOnTheEventLogStopsNothing) {
  hestara::platform::posix::PosixFileSystem files;
  const std::string logPath = (world.Work() / "zorv.log").string();
  auto& bridge = BridgeOnSimulator();
  auto holder = files.Open(logPath, hestara::platform::FileMode::kReadWriteCreate);
  ASSERT_TRUE(holder && holder->Lock());
  const std::size_t before = hestara::ParseEventLogEntries(*files.ReadAll(logPath, 1 << 20)).size();

  for (const char* command : {"C3 On", "C3 Off"}) {
    const auto handed = world.Run("gantrel", command);
    EXPECT_EQ(handed.status, 0) << handed.err;
  }
  EXPECT_TRUE(WaitFor([&] { return Contains(LineBytes(world.Trace("sim")), {"PC 06", "PC 23"}); }))
      << "the command did not go out while the lock was held\n" << world.Trace("sim");
  EXPECT_EQ(world.Zorvctl("request 1").out, "REPLY 0\n");
  EXPECT_EQ(hestara::ParseEventLogEntries(*files.ReadAll(logPath, 1 << 20)).size(), before);

  holder->Unlock();
  // The retry timer writes the four entries (two addresses, two functions).
  EXPECT_TRUE(WaitFor([&] { return hestara::ParseEventLogEntries(*files.ReadAll(logPath, 1 << 20)).size() >= before + 4; }));
  EXPECT_EQ(world.Zorvctl("close").status, 0);
  ASSERT_TRUE(bridge.WaitEnd());
  EXPECT_EQ(bridge.ExitStatus(), 0) << bridge.Err();
  EXPECT_THAT(world.CommsLog(), HasSubstr("zorv.log is locked by another program: its entries wait"));
  EXPECT_THAT(world.CommsLog(), HasSubstr("zorv.log is free again: "));
}

// A SIGKILL cannot be caught: the changed table was saved a few seconds
// after the change.
TEST_F(FileFaults, AChangedTableSurvivesASigkill) {
  auto& bridge = BridgeOnSimulator();
  const auto handed = world.Run("gantrel", "'A1 All Lights On'");
  ASSERT_EQ(handed.status, 0) << handed.err;
  // A1's level (row 0, index 0) becomes 100 and reaches the file without a close.
  EXPECT_TRUE(WaitFor(
      [&] {
        const std::string file = StatusFile();
        return file.size() == hestara::kStatusFileSize && static_cast<std::uint8_t>(file[0]) == 100;
      },
      std::chrono::seconds(30)))
      << "Device.sts was not saved after the change";
  bridge.Signal("KILL");
  ASSERT_TRUE(bridge.WaitEnd());
  const std::string file = StatusFile();
  ASSERT_EQ(file.size(), hestara::kStatusFileSize);
  EXPECT_EQ(static_cast<std::uint8_t>(file[0]), 100);
}

// A working directory below a regular file cannot be used (root too is
// refused): the start says so, the final save names the file and the
// reason, and the exit status says the table was not saved.
TEST_F(FileFaults, AnUnusableWorkingDirectoryIsReportedAndTheExitStatusSaysSo) {
  std::ofstream(world.Work() / "plain") << "a file";
  const std::string directory = (world.Work() / "plain" / "data").string() + "/";
  auto& bridge = BridgeWithoutPort(directory);
  EXPECT_THAT(bridge.Err(), HasSubstr("Cannot open the log file \"" + directory + "comms.log\": Not a directory"));
  EXPECT_THAT(bridge.Err(), HasSubstr("The working directory \"" + directory + "\" cannot be used (Not a directory)"));
  EXPECT_EQ(world.Zorvctl("close").status, 0);
  ASSERT_TRUE(bridge.WaitEnd());
  EXPECT_EQ(bridge.ExitStatus(), 3) << bridge.Err();
  EXPECT_THAT(bridge.Err(), HasSubstr("the device status was not saved: Cannot save Device.sts to " + directory +
                                      "Device.sts: Not a directory"));
}

// Without its final separator the text keeps its meaning (the names are
// joined to it), and the start says where the files go.
TEST_F(FileFaults, AWorkingDirectoryWithoutItsSeparatorIsWarnedAbout) {
  const std::string prefix = (world.Work() / "data").string();
  auto& bridge = BridgeWithoutPort(prefix);
  EXPECT_THAT(bridge.Err(), HasSubstr("WorkingDirectory \"" + prefix +
                                      "\" does not end with a separator: the data files are named after it, such as \"" +
                                      prefix + "Device.sts\""));
  EXPECT_EQ(world.Zorvctl("close").status, 0);
  ASSERT_TRUE(bridge.WaitEnd());
  EXPECT_EQ(bridge.ExitStatus(), 0) << bridge.Err();
  EXPECT_EQ(fs::file_size(prefix + "Device.sts"), hestara::kStatusFileSize);
  EXPECT_TRUE(fs::exists(prefix + "comms.log"));
}

// Leftovers of saves whose writer was killed are removed at the next start;
// those of a writer that still runs stay.
TEST_F(FileFaults, LeftoversOfInterruptedSavesAreRemovedAtStart) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  const auto gone = world.Work() / (".Device.sts." + std::to_string(child) + ".Ab12Cd");
  const auto running = world.Work() / (".Device.sts." + std::to_string(::getpid()) + ".Ef34Gh");
  std::ofstream(gone) << "half a table";
  std::ofstream(running) << "a save in progress";
  auto& bridge = BridgeWithoutPort(world.Work().string() + "/");
  EXPECT_FALSE(fs::exists(gone));
  EXPECT_TRUE(fs::exists(running));
  EXPECT_EQ(world.Zorvctl("close").status, 0);
  ASSERT_TRUE(bridge.WaitEnd());
  EXPECT_EQ(bridge.ExitStatus(), 0) << bridge.Err();
  EXPECT_THAT(world.CommsLog(), HasSubstr("Removed 1 temporary files left by interrupted saves of " +
                                          (world.Work() / "Device.sts").string()));
}

}  // namespace
}  // namespace gantrel_e2e
