// The platform pieces the simulator runs on: the pseudo-terminal line and
// the control socket.
#include <gmock/gmock.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/control_socket.h"
#include "platform/pseudo_terminal.h"
#include "tests/sim/raw_line.h"

namespace rv22t::testing {
namespace {

using hestara::platform::ControlCall;
using hestara::platform::CreatePseudoTerminal;
using hestara::platform::LineIo;
using hestara::platform::StartControlServer;
using ::testing::HasSubstr;

// Runs the pseudo-terminal and the control server on real links and sockets, inside a temporary
// directory made for each test and removed after it. RawLine plays the far end of the terminal;
// ControlCall and the plain socket client Converse play the clients of the server. Two tests add a
// thread, one to wake a blocked read and one to race a connection against the server's start. What
// remains on disk is checked too: links and sockets go with their owner, while files belonging to
// others stay.
class PlatformLineTest : public ::testing::Test {
 protected:
  PlatformLineTest() {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array; dir_ then
    // copies the result.
    char tmpl[] = "/tmp/rv22t-plat-XXXXXX";
    dir_ = mkdtemp(tmpl);
  }
  ~PlatformLineTest() override { std::filesystem::remove_all(dir_); }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  std::string dir_;
};

TEST_F(PlatformLineTest, PseudoTerminalCarriesBytesBothWaysAndInterruptEndsAWait) {
  std::string error;
  auto line = CreatePseudoTerminal(Path("tty"), &error);
  ASSERT_TRUE(line) << error;
  RawLine peer(Path("tty"));
  ASSERT_TRUE(peer.IsOpen());

  ASSERT_TRUE(peer.Write({0x04, 0x00, 0x0A, 0x0D}));  // raw: no translation of 0x0A or 0x0D
  for (std::uint8_t expected : {0x04, 0x00, 0x0A, 0x0D}) {
    // The preset 0xEE matches none of the expected bytes, so a read that reports success without
    // storing a byte is noticed.
    std::uint8_t b = 0xEE;
    ASSERT_EQ(line->ReadByte(b, 2000), LineIo::kOk);
    EXPECT_EQ(b, expected);
  }
  ASSERT_EQ(line->WriteByte(0x0A, 1000), LineIo::kOk);
  EXPECT_EQ(peer.Read(1), std::vector<std::uint8_t>{0x0A});
  EXPECT_EQ(peer.Read(1, 100), std::vector<std::uint8_t>{}) << "no echo";

  std::uint8_t b = 0;
  EXPECT_EQ(line->ReadByte(b, 20), LineIo::kTimeout);
  // The same to the microsecond: nothing there, then a byte that is.
  EXPECT_EQ(line->ReadByteWithin(b, 0), LineIo::kTimeout);
  EXPECT_EQ(line->ReadByteWithin(b, 300), LineIo::kTimeout);
  ASSERT_TRUE(peer.Write({0x5A}));
  // This limit is in microseconds, so 2'000'000 is two seconds, the same as the 2000 milliseconds
  // given to ReadByte above.
  ASSERT_EQ(line->ReadByteWithin(b, 2'000'000), LineIo::kOk);
  EXPECT_EQ(b, 0x5A);
  // The short sleep gives the main thread time to block in ReadByte first. No byte is sent, so
  // Interrupt has to end that read. The join must come before line.reset(), since the thread uses
  // the line.
  std::thread waker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    line->Interrupt();
  });
  EXPECT_EQ(line->ReadByte(b, -1), LineIo::kInterrupted);
  waker.join();

  line.reset();
  struct stat st {};
  // lstat looks at the link itself, so a link left dangling would still be found.
  EXPECT_NE(lstat(Path("tty").c_str(), &st), 0) << "link removed";
}

TEST_F(PlatformLineTest, LinkThatSomeoneElseReplacedIsLeftAlone) {
  std::string error;
  auto line = CreatePseudoTerminal(Path("tty"), &error);
  ASSERT_TRUE(line) << error;
  unlink(Path("tty").c_str());
  // The path now belongs to someone else. Closing the line must notice this and not remove by name
  // alone.
  ASSERT_EQ(symlink("/dev/null", Path("tty").c_str()), 0);
  line.reset();
  EXPECT_EQ(std::filesystem::read_symlink(Path("tty")).string(), "/dev/null");
}

TEST_F(PlatformLineTest, SerialDeviceThatIsNoTerminalIsRefused) {
  std::string error;
  // /dev/null can be opened but is no terminal, whereas the missing path below has nothing to
  // open.
  EXPECT_FALSE(hestara::platform::AttachSerialDevice("/dev/null", &error));
  EXPECT_THAT(error, HasSubstr("not a terminal"));
  EXPECT_FALSE(hestara::platform::AttachSerialDevice(Path("missing"), &error));
}

// A raw client: sends bytes, then reads everything until the server closes
// or nothing more comes.
std::string Converse(const std::string& path, const std::string& bytes, bool shutWrite) {
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return "connect failed";
  }
  // MSG_NOSIGNAL turns a write to a connection the server has already closed into an error;
  // otherwise SIGPIPE would end the test program.
  [[maybe_unused]] auto n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  // Closing only the write side tells the server that the input is over, while replies can still
  // be read.
  if (shutWrite) shutdown(fd, SHUT_WR);
  std::string out;
  timeval tv{1, 0};
  // If the server keeps the connection open, recv gives up after a second without data and returns
  // -1, which ends the loop below.
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  char buf[4096];
  for (ssize_t got; (got = recv(fd, buf, sizeof buf, 0)) > 0;) out.append(buf, static_cast<std::size_t>(got));
  close(fd);
  return out;
}

TEST_F(PlatformLineTest, ControlServerAnswersEachLineOnce) {
  std::string error;
  // Atomic because the handler runs on another thread while the test waits for its reply.
  std::atomic<int> calls{0};
  auto server = StartControlServer(
      Path("ctl"), [&](const std::string& line) { ++calls; return "ok <" + line + ">"; }, &error);
  ASSERT_TRUE(server) << error;
  struct stat st {};
  ASSERT_EQ(lstat(Path("ctl").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  EXPECT_EQ(ControlCall(Path("ctl"), "state", 2000, &error), "ok <state>");
  // A carriage return before the newline is dropped, and the last line counts without a newline
  // once the client closes its write side.
  EXPECT_EQ(Converse(Path("ctl"), "a\nb\r\nlast", true), "ok <a>\nok <b>\nok <last>\n");
  // There is no newline and the write side stays open, so the length alone must bring the refusal.
  EXPECT_THAT(Converse(Path("ctl"), std::string(hestara::platform::kMaxControlLine + 10, 'x'), false),
              HasSubstr("error line too long"));
  // One call for "state" and three for a, b and last; the overlong line never reaches the handler.
  EXPECT_EQ(calls.load(), 4);

  std::string second;
  EXPECT_FALSE(StartControlServer(Path("ctl"), [](const std::string&) { return "ok"; }, &second));
  EXPECT_THAT(second, HasSubstr("another program"));

  server->Stop();
  EXPECT_NE(lstat(Path("ctl").c_str(), &st), 0) << "socket removed";
  EXPECT_FALSE(ControlCall(Path("ctl"), "state", 500, &error));
}

// Whoever waits for the path to appear connects at once: the path is there
// only once the socket listens. (A path bound before it listens refuses the
// connection for a few microseconds: the rounds meet that moment now and
// then.) A staging name left by a start that died stands in no one's way,
// and none stays behind.
TEST_F(PlatformLineTest, ControlPathAppearsOnlyOnceItTakesConnections) {
  {
    // Closing a bound socket does not remove its name, so ctl.new stays behind as the leftover.
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", Path("ctl.new").c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    close(fd);
  }
  for (int round = 0; round < 1000; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::atomic<bool> connected{false};
    std::thread watcher([&] {
      struct stat st {};
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      // Spins without sleeping so that the connect follows the path's appearance as closely as
      // possible. The time limit keeps the join from hanging if the path never appears.
      while (lstat(Path("ctl").c_str(), &st) != 0 && std::chrono::steady_clock::now() < end) {
      }
      const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", Path("ctl").c_str());
      connected = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
      close(fd);
    });
    std::string error;
    auto server = StartControlServer(Path("ctl"), [](const std::string&) { return "ok"; }, &error);
    // Join before any ASSERT: a failed one returns from the test, and destroying a thread still
    // joinable ends the program. The server also has to stay alive until the watcher has tried to
    // connect.
    watcher.join();
    ASSERT_TRUE(server) << error;
    EXPECT_TRUE(connected);
    EXPECT_FALSE(std::filesystem::exists(Path("ctl.new")));
    // Removes the path, so the next round's watcher really waits for a new one.
    server->Stop();
  }
}

TEST_F(PlatformLineTest, StaleSocketIsReplacedAndOtherFilesAreKept) {
  {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", Path("ctl").c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    close(fd);  // left behind by a program that died
  }
  std::string error;
  auto server = StartControlServer(Path("ctl"), [](const std::string&) { return "ok"; }, &error);
  EXPECT_TRUE(server) << error;

  { std::FILE* f = std::fopen(Path("file").c_str(), "w"); std::fclose(f); }
  // Only a dead socket may be replaced: an ordinary file at the path makes the start fail and is
  // kept.
  EXPECT_FALSE(StartControlServer(Path("file"), [](const std::string&) { return "ok"; }, &error));
  EXPECT_TRUE(std::filesystem::exists(Path("file")));
}

}  // namespace
}  // namespace rv22t::testing
