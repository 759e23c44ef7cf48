// The caller's own child processes on Windows (the --simulate children), on
// this test program started again (peer.h).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/platform_factory.h"
#include "platform/win32/win32_api.h"
#include "tests/win32/peer.h"

namespace hestara::win32_tests {
namespace {

namespace fs = std::filesystem;

// A null module handle asks for the running executable's own path. The buffer starts zeroed, so a
// failed call gives an empty string.
std::string ThisProgram() {
  char program[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, program, sizeof program);
  return program;
}

// Polls every 10 ms for up to 60 seconds. False means the child was still running at the deadline;
// it is not stopped here.
bool WaitUntilEnded(platform::IChildProcess& child) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (child.Running()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

TEST(Win32ChildProcessTest, AChildGetsItsArgumentsWholeWritesToItsFileAndEndsWithItsCode) {
  const fs::path out = fs::temp_directory_path() / ("hestara-child-" + std::to_string(GetCurrentProcessId()) + ".txt");
  platform::ChildProcessOptions options;
  options.program = ThisProgram();
  // The second argument has a space, quotes and a final backslash, the characters that break when
  // a Windows command line is quoted carelessly. The third, "7", must come back as the exit
  // status.
  options.arguments = {kEchoOption, "two words \"quoted\" \\", "7"};
  options.standardOutput = out.string();
  std::string error;
  auto child = platform::StartChildProcess(options, &error);
  ASSERT_NE(child, nullptr) << error;
  EXPECT_GT(child->Id(), 0);
  ASSERT_TRUE(WaitUntilEnded(*child));
  EXPECT_EQ(child->ExitStatus(), 7);
  EXPECT_EQ(child->Stop(1000), 7);  // ended already: its status
  // Binary mode keeps the bytes as written, so the comparison below also fails on an added line
  // end.
  std::ifstream file(out, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  EXPECT_EQ(text.str(), "two words \"quoted\" \\");
  // Windows refuses to delete a file that this stream still holds open, and fs::remove would then
  // throw.
  file.close();
  fs::remove(out);
}

TEST(Win32ChildProcessTest, AStopEndsARunningChildAndAStartWithoutAProgramSaysWhy) {
  platform::ChildProcessOptions options;
  options.program = ThisProgram();
  options.arguments = {kPeerOption, "child " + std::to_string(GetCurrentProcessId())};
  std::string error;
  auto child = platform::StartChildProcess(options, &error);
  ASSERT_NE(child, nullptr) << error;
  EXPECT_TRUE(child->Running());
  // The returned status is ignored: the value is not fixed for a stopped child, so the test asks
  // just that one exists.
  child->Stop(500);
  EXPECT_FALSE(child->Running());
  EXPECT_TRUE(child->ExitStatus().has_value());

  options.program = "win32_platform_tests.exe";  // a plain name is not a path
  EXPECT_EQ(platform::StartChildProcess(options, &error), nullptr);
  EXPECT_NE(error.find("is not a path"), std::string::npos) << error;
  // A full path gets past the check above and fails for want of the file. The error string is
  // reused, but the earlier message cannot hold this name.
  options.program = (fs::temp_directory_path() / "no-such-program.exe").string();
  EXPECT_EQ(platform::StartChildProcess(options, &error), nullptr);
  EXPECT_NE(error.find("no-such-program.exe"), std::string::npos) << error;
}

// Holds just while the test executable is itself named win32_platform_tests.exe. The ".exe" may be
// left out of the name asked for, but a directory part gives an empty result even where the
// program exists.
TEST(Win32ChildProcessTest, TheSuitesProgramsAreFoundBesideTheRunningProgram) {
  const std::string self = ThisProgram();
  EXPECT_EQ(platform::SuiteProgramPath("win32_platform_tests"), self);
  EXPECT_EQ(platform::SuiteProgramPath("win32_platform_tests.exe"), self);
  EXPECT_EQ(platform::SuiteProgramPath("no-such-program-of-the-suite"), "");
  EXPECT_EQ(platform::SuiteProgramPath("..\\win32_platform_tests"), "");
  EXPECT_EQ(platform::SuiteProgramPath(""), "");
}

}  // namespace
}  // namespace hestara::win32_tests
