// zorvctl translate as a user runs it: the built binary, its standard output,
// standard error and exit status.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

namespace {

struct Result {
  int status;
  std::string out;
  std::string err;
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs zorvctl with arguments already quoted for the shell (fixed literals).
Result Zorvctl(const std::string& arguments) {
  // Named after the test and the process: ctest runs tests in parallel, and
  // the plain and sanitizer builds may run at the same time.
  const std::string base = ::testing::TempDir() + "zorvctl_" +
                           ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" +
                           std::to_string(::getpid());
  const std::string out = base + ".out";
  const std::string err = base + ".err";
  const std::string command =
      std::string("'") + HESTARA_BIN_DIR + "/zorvctl' " + arguments + " >'" + out + "' 2>'" + err + "'";
  const int status = std::system(command.c_str());
  Result run{status, ReadFile(out), ReadFile(err)};
  std::remove(out.c_str());
  std::remove(err.c_str());
  return run;
}

TEST(ZorvctlTranslateTest, PrintsEachQueuedRequestInOrder) {
  const Result run = Zorvctl("translate 'A1 On' 'A1 Dim 198'");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out,
            "request bCommand=64 bHouse=0 bUnit=0 bLevel=0 bDims=0x00 bytes=04 66|06 62\n"
            "request bCommand=66 bHouse=0 bUnit=0 bLevel=210 bDims=0xB0 bytes=04 66|B6 65\n"
            "request bCommand=67 bHouse=0 bUnit=0 bLevel=147 bDims=0x70 bytes=04 66|76 64\n");
  EXPECT_EQ(run.err, "");
}

TEST(ZorvctlTranslateTest, HandOffsAndTraceGoWhereTheyBelong) {
  const Result run = Zorvctl("translate --trace 'A1 Blink' 'Macro Evening' 'A1 On, Delay 005' SHOW '/?' 'xyz'");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out,
            "window: toggle\n"
            "macro: Evening\n"
            "scheduler: A1 On, Delay 005\n"
            "window: show\n"
            "help\n");
  EXPECT_NE(run.err.find("ready to send\n"), std::string::npos);
  EXPECT_NE(run.err.find("comms: A1 Blink\n"), std::string::npos);
}

TEST(ZorvctlTranslateTest, ReplayedTrafficQueuesNoPreBrighten) {
  const Result run = Zorvctl("translate --type 2 'A1 Dim 198' 'A1 On, Delay 005'");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "request bCommand=67 bHouse=0 bUnit=0 bLevel=147 bDims=0x70 bytes=04 66|76 64\n");
}

TEST(ZorvctlTranslateTest, TheBridgeIsChosenByName) {
  const Result gantrel = Zorvctl("translate --bridge gantrel 'A1 On'");
  EXPECT_EQ(gantrel.status, 0);
  EXPECT_EQ(gantrel.out, "request bCommand=64 bHouse=0 bUnit=0 bLevel=0 bDims=0x00 bytes=04 66|06 62\n");
  const Result unknown = Zorvctl("translate --bridge nobridge 'A1 On'");
  EXPECT_NE(unknown.status, 0);
  EXPECT_EQ(unknown.out, "");
}

}  // namespace
