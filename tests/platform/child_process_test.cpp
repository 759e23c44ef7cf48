// The children a program owns for its run (platform/child_process.h): what
// they inherit, how they end, and that they end with the thread that
// started them.
#include "platform/posix/posix_child_process.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "platform/platform_factory.h"

namespace hestara::platform::posix {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

class ChildProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/hestara-child-XXXXXX";
    ASSERT_NE(::mkdtemp(templ), nullptr);
    dir = templ;
  }
  void TearDown() override { fs::remove_all(dir); }

  std::unique_ptr<IChildProcess> Shell(const std::string& script, const std::string& out = {}) {
    ChildProcessOptions options;
    options.program = "/bin/sh";
    options.arguments = {"-c", script};
    options.standardOutput = out;
    std::string error;
    auto child = StartChildProcess(options, &error);
    EXPECT_NE(child, nullptr) << error;
    return child;
  }
  static std::string Read(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static bool Eventually(const std::function<bool()>& pred) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!pred()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  fs::path dir;
};

TEST_F(ChildProcess, TheExitStatusIsTheChildsCodeOr128PlusTheSignal) {
  auto exits = Shell("exit 3");
  ASSERT_TRUE(exits);
  ASSERT_TRUE(Eventually([&] { return !exits->Running(); }));
  EXPECT_EQ(exits->ExitStatus(), 3);

  auto sleeper = Shell("exec sleep 30");
  ASSERT_TRUE(sleeper);
  EXPECT_TRUE(sleeper->Running());
  EXPECT_EQ(sleeper->Stop(10000), 128 + SIGTERM);
  EXPECT_EQ(sleeper->Stop(10000), 128 + SIGTERM);  // once ended, it stays so
}

TEST_F(ChildProcess, OneThatIgnoresTheRequestToEndIsEndedOutrightAfterTheGrace) {
  // The trap is set before the file appears, so the request meets it.
  auto stubborn = Shell("trap '' TERM; : > " + (dir / "ready").string() + "; while :; do sleep 1; done");
  ASSERT_TRUE(stubborn);
  ASSERT_TRUE(Eventually([&] { return fs::exists(dir / "ready"); }));
  EXPECT_EQ(stubborn->Stop(200), 128 + SIGKILL);
}

TEST_F(ChildProcess, TheChildStartsWithoutTheCallersBlockedSignalsAndIgnoredSigpipe) {
  // As a bridge's main thread has them after SetUpProgramSignals.
  sigset_t term, old;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &term, &old), 0);
  struct sigaction ignore {}, oldPipe {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &oldPipe), 0);
  const auto out = dir / "status";
  auto child = Shell("grep -E '^(SigBlk|SigIgn)' /proc/self/status", out.string());
  ::sigaction(SIGPIPE, &oldPipe, nullptr);
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ASSERT_TRUE(child);
  ASSERT_TRUE(Eventually([&] { return !child->Running(); }));
  const std::string text = Read(out);
  EXPECT_THAT(text, HasSubstr("SigBlk:\t0000000000000000"));
  // SIGPIPE is signal 13: bit 12 of the ignored set.
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("SigIgn:", 0) != 0) continue;
    const unsigned long long ignored = std::stoull(line.substr(7), nullptr, 16);
    EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << line;
  }
}

TEST_F(ChildProcess, OnlyTheStandardDescriptorsAreInheritedAndOutputGoesToTheFile) {
  const int leaked = ::open("/dev/null", O_RDONLY);  // without close-on-exec
  ASSERT_GE(leaked, 3);
  const auto out = dir / "fds";
  // For each descriptor asked about, whether the shell has it (the test
  // opens nothing itself).
  std::string script = "for fd in 0 1 2 3 " + std::to_string(leaked) +
                       "; do if [ -e /proc/$$/fd/$fd ]; then printf 'y'; else printf 'n'; fi; done";
  auto child = Shell(script, out.string());
  ::close(leaked);
  ASSERT_TRUE(child);
  ASSERT_TRUE(Eventually([&] { return !child->Running(); }));
  // 0 (/dev/null), 1 (the file), 2 inherited; 3 (the start's own report
  // pipe) closed by the exec; the leaked one closed.
  EXPECT_EQ(Read(out), "yyynn");
}

TEST_F(ChildProcess, TheChildIsAskedToEndWhenTheThreadThatStartedItEnds) {
  std::unique_ptr<IChildProcess> child;
  std::thread([&] { child = Shell("exec sleep 30"); }).join();
  ASSERT_TRUE(child);
  EXPECT_TRUE(Eventually([&] { return !child->Running(); }));
  EXPECT_EQ(child->ExitStatus(), 128 + SIGTERM);
}

TEST_F(ChildProcess, AProgramThatCannotRunIsRefusedWithTheReason) {
  std::string error;
  ChildProcessOptions options;
  options.program = "sh";  // a name, not a path
  EXPECT_EQ(StartChildProcess(options, &error), nullptr);
  EXPECT_THAT(error, HasSubstr("not a path"));
  options.program = (dir / "missing").string();
  EXPECT_EQ(StartChildProcess(options, &error), nullptr);
  EXPECT_THAT(error, HasSubstr("missing"));
  options.program = "/bin/sh";
  options.standardOutput = (dir / "no" / "such" / "file").string();
  EXPECT_EQ(StartChildProcess(options, &error), nullptr);
  EXPECT_THAT(error, HasSubstr("file"));
}

TEST_F(ChildProcess, TheSuitesProgramsAreFoundBesideTheRunningProgramFirst) {
  // The test program lies in the build's bin/ with the suite's programs.
  EXPECT_EQ(SuiteProgramPath("rv22t-sim"), RunningProgramDirectory() + "/rv22t-sim");
  EXPECT_EQ(SuiteProgramPath("sh").empty(), false);  // from PATH
  EXPECT_EQ(SuiteProgramPath("no-such-program-of-the-suite"), "");
  EXPECT_EQ(SuiteProgramPath("../bin/rv22t-sim"), "");  // a name only
}

}  // namespace
}  // namespace hestara::platform::posix
