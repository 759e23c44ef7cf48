// The runner on a real pseudo-terminal, embedded as a program embeds it.
#include "simulator/runner.h"

#include <gmock/gmock.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>

#include "platform/control_socket.h"
#include "tests/sim/raw_line.h"
#include "tests/sim/trace_check.h"

namespace rv22t::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Runs the simulator as an embedding program does, on a real pseudo-terminal in a temporary
// directory. RunnerTest starts the runner there with a link to the terminal and a control socket,
// and collects its trace lines under a lock. RawLine then plays the bridge by opening the link,
// while commands go in through the runner object or the socket. Time is real here, so reads have
// limits and the pacing test measures elapsed time.
class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/rv22t-sim-test-XXXXXX";
    path_ = mkdtemp(tmpl);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// lstat looks at the link itself instead of following it.
bool IsSymlink(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}
// Also uses lstat, because a link left behind after the terminal is gone would point nowhere, and
// stat would report it as missing.
bool Exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

class RunnerTest : public ::testing::Test {
 protected:
  // The socket path and the trace callback are always replaced; other options, such as timing, are
  // kept. The callback uses this fixture, which outlives the runner because each test holds the
  // runner in a local variable.
  std::unique_ptr<SimulatorRunner> Start(RunnerOptions options = {}) {
    options.controlPath = dir / "ctl";
    options.trace = [this](const std::string& line) {
      std::lock_guard lock(traceMutex);
      trace.push_back(line);
    };
    std::string error;
    auto runner = SimulatorRunner::StartOnNewPty(dir / "com1", std::move(options), &error);
    // EXPECT is used because the ASSERT macros return without a value and cannot be used in a
    // function that returns one. Callers must check the pointer themselves.
    EXPECT_TRUE(runner) << error;
    return runner;
  }
  std::vector<std::string> Trace() {
    // Copies the lines under the same lock the callback takes, so a test can go through them while
    // the runner is still tracing.
    std::lock_guard lock(traceMutex);
    return trace;
  }

  TempDir dir;
  std::mutex traceMutex;
  std::vector<std::string> trace;
};

TEST_F(RunnerTest, HandshakeOverThePseudoTerminalAndControlOverTheSocket) {
  auto runner = Start();
  ASSERT_TRUE(runner);
  ASSERT_TRUE(IsSymlink(dir / "com1"));
  EXPECT_EQ(std::filesystem::read_symlink(dir / "com1").string(), runner->LinePath());
  EXPECT_EQ(runner->Control("module A1 lamp"), "ok");

  RawLine line(dir / "com1");
  ASSERT_TRUE(line.IsOpen());
  EXPECT_EQ(line.Exchange({0x04, 0x66}, 1), Bytes{0x6A});
  EXPECT_EQ(line.Exchange({0x00}, 1), Bytes{0x55});
  EXPECT_EQ(line.Exchange({0x06, 0x62}, 1), Bytes{0x68});
  EXPECT_EQ(line.Exchange({0x00}, 1), Bytes{0x55});

  std::string error;
  auto state = hestara::platform::ControlCall(dir / "ctl", "state", 5000, &error);
  ASSERT_TRUE(state) << error;
  EXPECT_THAT(*state, HasSubstr("A1=lamp:100"));

  // Heard traffic comes up by polling.
  EXPECT_EQ(runner->Control("powerline B2"), "ok");
  EXPECT_EQ(line.Read(1), Bytes{0x5A});
  EXPECT_EQ(line.Exchange({0xC3}, 3), (Bytes{0x02, 0x00, 0xEE}));

  auto bye = hestara::platform::ControlCall(dir / "ctl", "quit", 5000, &error);
  ASSERT_TRUE(bye) << error;
  EXPECT_THAT(*bye, StartsWith("ok"));
  // The quit command is answered first and only then reported here. The test still calls Stop
  // before it checks that the link and the socket are gone.
  EXPECT_TRUE(runner->WaitForQuit(std::chrono::seconds(5)));
  runner->Stop();
  EXPECT_FALSE(Exists(dir / "com1")) << "the link is removed";
  EXPECT_FALSE(Exists(dir / "ctl")) << "the socket is removed";

  const auto lines = Trace();
  std::vector<std::string> bytes;
  for (const auto& l : lines) {
    EXPECT_TRUE(IsByteTraceLine(l) || IsNoteTraceLine(l)) << l;
    // Drops the notes, which begin with a hash sign, and cuts the text up to the first space,
    // leaving direction and byte, such as "PC 04".
    if (l[0] != '#') bytes.push_back(l.substr(l.find(' ') + 1));
  }
  const std::vector<std::string> handshake = {"PC 04", "PC 66", "IF 6A", "PC 00", "IF 55",
                                              "PC 06", "PC 62", "IF 68", "PC 00", "IF 55"};
  // Guards the range of ten lines below, which would run past the end of a shorter trace.
  ASSERT_GE(bytes.size(), handshake.size());
  EXPECT_EQ(std::vector<std::string>(bytes.begin(), bytes.begin() + 10), handshake);
}

// An ordinary file at the link path belongs to someone else, so starting must fail with a reason
// instead of replacing it.
TEST_F(RunnerTest, StartFailsCleanlyWhenTheLinkPathIsTaken) {
  { std::FILE* f = std::fopen((dir / "com1").c_str(), "w"); std::fclose(f); }
  std::string error;
  auto runner = SimulatorRunner::StartOnNewPty(dir / "com1", {}, &error);
  EXPECT_FALSE(runner);
  EXPECT_THAT(error, HasSubstr("not a symbolic link"));
}

TEST_F(RunnerTest, StaleLinkIsReplacedAndStopIsIdempotent) {
  // The target does not exist, so the old link is noticed only if the path is checked without
  // following it.
  ASSERT_EQ(symlink("/nonexistent", (dir / "com1").c_str()), 0);
  auto runner = Start();
  ASSERT_TRUE(runner);
  EXPECT_EQ(std::filesystem::read_symlink(dir / "com1").string(), runner->LinePath());
  runner->Stop();
  runner->Stop();
  EXPECT_FALSE(Exists(dir / "com1"));
}

TEST_F(RunnerTest, RealTimingPacesBothDirections) {
  RunnerOptions options;
  options.timing = Timing::kReal;
  // With no power-line delay, serial pacing is all that is left to measure.
  options.powerlineMs = 0;
  auto runner = Start(options);
  ASSERT_TRUE(runner);
  RawLine line(dir / "com1");
  ASSERT_TRUE(line.IsOpen());

  // From the interface: 100 bytes of noise.
  std::string noise = "fault noise";
  for (int i = 0; i < 100; ++i) noise += " 11";
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(runner->Control(noise), "ok");
  EXPECT_EQ(line.Read(100).size(), 100u);
  // At ten bits per byte, 100 bytes take about 208 ms at 4800 baud. The limit of 190 leaves some
  // margin. A pseudo-terminal does not slow bytes down itself, so the delay has to come from the
  // runner.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(190))
      << "faster than 4800 baud";

  // From the bridge: 99 stray bytes and a status request, taken one by one.
  Bytes burst(99, 0x01);
  // The stray bytes draw no answer, so the 14-byte reply shows when the last byte was taken. The
  // time is measured from before the write, which may return long before the runner has read
  // everything.
  burst.push_back(0x8B);
  const auto sent = std::chrono::steady_clock::now();
  ASSERT_TRUE(line.Write(burst));
  EXPECT_EQ(line.Read(14).size(), 14u);
  EXPECT_GE(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(190))
      << "bytes taken faster than 4800 baud";
}

}  // namespace
}  // namespace rv22t::testing
