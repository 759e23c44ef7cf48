// A settings file that other users can write: the bridge says so at its
// start and takes no program from it. Its "WorkingDirectory" would otherwise
// choose the scheduler program that a delayed command starts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>

#include "tests/e2e/gantrel_process.h"

namespace gantrel_e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// A scheduler stand-in at path that writes its arguments to marker.
void Scheduler(const fs::path& path, const fs::path& marker) {
  std::ofstream(path) << "#!/bin/sh\necho \"$@\" >> " << Quote(marker.string()) << "\n";
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
}

TEST(UntrustedSettings, AFileOthersCanWriteIsSaidAtStartAndDoesNotChooseTheScheduler) {
  for (const bool othersCanWrite : {false, true}) {
    SCOPED_TRACE(othersCanWrite ? "settings file of mode 0666" : "settings file of mode 0600");
    BridgeWorld world;
    world.StartSimulator("sim");
    world.StandardSettings();  // WorkingDirectory: the world's work/
    world.ComIndex(2);
    const std::string settings = (world.Dir() / "settings.reg").string();
    ASSERT_EQ(::chmod(settings.c_str(), othersCanWrite ? 0666 : 0600), 0);
    // The scheduler of the working directory, and the one found by its name.
    fs::create_directories(world.Dir() / "bin");
    Scheduler(world.Work() / "ZAVEZERAR.EXE", world.Dir() / "placed.out");
    Scheduler(world.Dir() / "bin" / "ZAVEZERAR.EXE", world.Dir() / "named.out");

    // The bridge with that second one's directory in PATH.
    auto& withPath = world.Start("gantrel", "env PATH=" + Quote((world.Dir() / "bin").string()) +
                                                     ":/usr/bin:/bin " + Quote(Bin("gantrel")));
    ASSERT_TRUE(world.WaitRunning(withPath)) << withPath.Err();
    ASSERT_EQ(world.Zorvctl("send 'A1 On, Delay 005'").status, 0);
    const fs::path ran = world.Dir() / (othersCanWrite ? "named.out" : "placed.out");
    ASSERT_TRUE(WaitFor([&] { return ReadFile(ran).find("A1 On, Delay 005") != std::string::npos; }))
        << withPath.Err();
    const fs::path other = world.Dir() / (othersCanWrite ? "placed.out" : "named.out");
    EXPECT_THAT(ReadFile(other), Not(HasSubstr("Delay"))) << "the scheduler of the other place ran";
    const std::string said = "settings: " + settings + ": other users can write it (mode 0666)";
    EXPECT_EQ(withPath.Err().find(said) != std::string::npos, othersCanWrite) << withPath.Err();
    EXPECT_EQ(world.Zorvctl("close").status, 0);
    EXPECT_TRUE(withPath.WaitEnd());
  }
}

}  // namespace
}  // namespace gantrel_e2e
