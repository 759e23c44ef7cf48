#include "platform/posix/programs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <sys/wait.h>
#include <unistd.h>

namespace hestara::platform::posix {
namespace {

namespace fs = std::filesystem;

class Programs : public ::testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/hestara-programs-XXXXXX";
    ASSERT_NE(::mkdtemp(templ), nullptr);
    dir = templ;
  }
  void TearDown() override { fs::remove_all(dir); }

  int WaitLast() {
    int status = -1;
    EXPECT_EQ(::waitpid(programs.LastStarted(), &status, 0), programs.LastStarted());
    return status;
  }

  fs::path dir;
  std::ostringstream errors;
  PosixPrograms programs{&errors};
};

TEST_F(Programs, ArgumentsArriveVerbatimWithoutAShellInTheWorkingDirectory) {
  const std::string tricky = "a;b $(touch pwned) `touch pwned2` | * > out && \"q\" 'x'";
  // touch makes a file of that exact name, relative to the working directory.
  ASSERT_TRUE(programs.Start("touch", {tricky, "second arg"}, dir.string(), true));
  const int status = WaitLast();
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(fs::exists(dir / tricky));
  EXPECT_TRUE(fs::exists(dir / "second arg"));
  EXPECT_FALSE(fs::exists(dir / "pwned"));
  EXPECT_FALSE(fs::exists(dir / "pwned2"));
  EXPECT_FALSE(fs::exists(dir / "out"));
}

TEST_F(Programs, StandardInputIsEmpty) {
  // cat copies its standard input: from /dev/null, nothing.
  const std::string out = (dir / "stdin.txt").string();
  ASSERT_TRUE(programs.Start("sh", {"-c", "cat > \"$0\"", out}, "", false));
  const int status = WaitLast();
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(fs::file_size(out), 0u);
}

TEST_F(Programs, AProgramThatCannotBeStartedIsReported) {
  EXPECT_FALSE(programs.Start("hestara-no-such-program", {}, "", false));
  EXPECT_FALSE(programs.Start("", {}, "", false));
  EXPECT_FALSE(programs.Start("true", {}, (dir / "missing").string(), false));
}

TEST_F(Programs, ShowHelpNamesTheFileAndSaysWhetherItExists) {
  const std::string help = (dir / "HSHelp.hlp").string();
  EXPECT_FALSE(programs.ShowHelp(help));
  std::ofstream(help) << "help";
  EXPECT_TRUE(programs.ShowHelp(help));
  EXPECT_EQ(errors.str(), "help: " + help + " not found\nhelp: would show " + help +
                              " (no help viewer on this system)\n");
}

}  // namespace
}  // namespace hestara::platform::posix
