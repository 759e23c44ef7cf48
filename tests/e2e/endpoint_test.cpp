// Window endpoints between processes: zorvctl as a real client and a real
// window, stale endpoints, hung receivers, other users and malformed frames.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/posix/endpoint.h"
#include "platform/posix/endpoint_server.h"
#include "platform/posix/posix_window_system.h"
#include "platform/posix/wire.h"
#include "tests/e2e/process_stop.h"
#include "tests/e2e/run_as_user.h"
#include "tests/fakes/wait.h"

namespace fs = std::filesystem;
namespace ep = hestara::platform::posix::endpoint;
namespace wire = hestara::platform::posix::wire;
using hestara::platform::IWindowHandler;
using hestara::platform::IWindowSystem;
using hestara::platform::SendResult;
using hestara::platform::WindowHandle;
using Bytes = std::vector<std::uint8_t>;

namespace {

const std::string kZorvctl = std::string(HESTARA_BIN_DIR) + "/zorvctl";
const char kBridgeClass[] = "ZorvClass";
const char kBridgeTitle[] = "Hestara(TM) Communications II";

template <typename Pred>
bool WaitFor(Pred pred, std::chrono::seconds limit = std::chrono::seconds(30)) {
  return hestara::fakes::WaitFor(pred, limit, std::chrono::milliseconds(2));
}

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Stops a zorvctl window (as Ctrl-Z does) once its endpoint thread runs,
// and waits until it has stopped.
bool StopProcess(const std::string& pid) { return e2e_process::StopAndWait(std::stol(pid), 2); }

std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// A window that records every copy-data it gets and answers with a value;
// with hold set, it does not answer until released.
class RecordingWindow : public IWindowHandler {
 public:
  struct Got {
    WindowHandle from;
    std::uint32_t code;
    Bytes data;
  };
  explicit RecordingWindow(std::uint32_t reply = 5) : reply_(reply) {}
  std::uint32_t OnCopyData(WindowHandle from, std::uint32_t code, std::span<const std::uint8_t> data) override {
    std::unique_lock lock(mu_);
    got_.push_back({from, code, Bytes(data.begin(), data.end())});
    cv_.wait(lock, [&] { return !hold_; });
    return reply_;
  }
  void OnCommand(std::uint32_t w, std::uint32_t l) override {
    std::lock_guard lock(mu_);
    commands_.emplace_back(w, l);
  }
  std::vector<Got> Received() {
    std::lock_guard lock(mu_);
    return got_;
  }
  void Hold(bool on) {
    std::lock_guard lock(mu_);
    hold_ = on;
    cv_.notify_all();
  }

 private:
  std::uint32_t reply_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool hold_ = false;
  std::vector<Got> got_;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> commands_;
};

class EndpointTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    dir_ = fs::temp_directory_path() / ("hestara-e2e-" + std::to_string(rd() % 100000000));
    work_ = fs::temp_directory_path() / ("hestara-e2e-work-" + std::to_string(rd() % 100000000));
    fs::create_directories(work_);
  }
  void TearDown() override {
    for (auto& [system, thread] : loops_) {
      system->Quit(0);
      thread.join();
    }
    loops_.clear();
    systems_.clear();
    fs::remove_all(dir_);
    fs::remove_all(work_);
  }

  IWindowSystem& NewSystem(std::uint32_t timeoutMs = 5000, std::uint32_t unansweredRetryMs = 30000) {
    hestara::platform::PosixWindowOptions o;
    o.runtimeDir = dir_.string();
    o.sendTimeoutMs = timeoutMs;
    o.unansweredRetryMs = unansweredRetryMs;
    o.trace = [this](std::string_view line) {
      std::lock_guard lock(traceMu_);
      traces_.emplace_back(line);
    };
    systems_.push_back(hestara::platform::CreatePosixWindowSystem(o));
    return *systems_.back();
  }
  void StartLoop(IWindowSystem& system) {
    loops_.emplace_back(&system, std::thread([sys = &system] { sys->Run(); }));
  }
  bool Traced(const std::string& part) { return TraceCount(part) > 0; }
  std::size_t TraceCount(const std::string& part) {
    std::lock_guard lock(traceMu_);
    std::size_t n = 0;
    for (const auto& t : traces_) n += t.find(part) != std::string::npos;
    return n;
  }

  struct Run {
    int rc;
    std::string out;
    std::string err;
  };
  // Runs zorvctl with the arguments in the test's runtime directory.
  Run Zorvctl(const std::string& args) {
    const std::string n = std::to_string(runs_++);
    const fs::path out = work_ / ("out" + n), err = work_ / ("err" + n), rc = work_ / ("rc" + n);
    const std::string cmd = Quote(kZorvctl) + " --runtime-dir " + Quote(dir_.string()) + " " + args + " >" +
                            Quote(out.string()) + " 2>" + Quote(err.string()) + "; echo $? >" +
                            Quote(rc.string());
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return {std::stoi(ReadFile(rc)), ReadFile(out), ReadFile(err)};
  }
  // Starts zorvctl in the background; Finish waits until it has ended.
  std::string StartZorvctl(const std::string& args) {
    const std::string n = std::to_string(runs_++);
    const std::string cmd = "( " + Quote(kZorvctl) + " --runtime-dir " + Quote(dir_.string()) + " " + args +
                            " >" + Quote((work_ / ("out" + n)).string()) + " 2>" +
                            Quote((work_ / ("err" + n)).string()) + "; echo $? >" +
                            Quote((work_ / ("rc" + n)).string() + ".tmp") + "; mv " +
                            Quote((work_ / ("rc" + n)).string() + ".tmp") + " " +
                            Quote((work_ / ("rc" + n)).string()) + " ) &";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return n;
  }
  Run Finish(const std::string& n) {
    const fs::path rc = work_ / ("rc" + n);
    EXPECT_TRUE(WaitFor([&] { return fs::exists(rc); })) << "zorvctl did not end";
    return {std::stoi(ReadFile(rc)), ReadFile(work_ / ("out" + n)), ReadFile(work_ / ("err" + n))};
  }

  // Windows outlive the loops that call them (members go after TearDown).
  RecordingWindow& NewWindow(std::uint32_t reply = 5) { return windows_.emplace_back(reply); }

  std::deque<RecordingWindow> windows_;
  fs::path dir_;
  fs::path work_;
  int runs_ = 0;
  std::vector<std::unique_ptr<IWindowSystem>> systems_;
  std::vector<std::pair<IWindowSystem*, std::thread>> loops_;
  std::mutex traceMu_;
  std::vector<std::string> traces_;
};

TEST_F(EndpointTest, ZorvctlFindsTheBridgeAndTheBridgeSeesExactlyTheBytesSent) {
  IWindowSystem& ws = NewSystem();
  RecordingWindow& bridge = NewWindow(5);
  ASSERT_NE(ws.OpenWindow(kBridgeClass, kBridgeTitle, bridge), 0u);
  StartLoop(ws);

  struct Case {
    std::string args;
    std::uint32_t code;
    Bytes data;
  } cases[] = {
      {"send 'A1 On'", 3, {'A', '1', ' ', 'O', 'n', 0}},
      {"request 3 --text 'A1 On' --size 5", 3, {'A', '1', ' ', 'O', 'n'}},  // cbData smaller than the text
      {"request 0x1000 --hex 'AA bb,01'", 4096, {0xAA, 0xBB, 0x01}},
      {"request 14 --u32 1", 14, {1, 0, 0, 0}},
      {"request 4109 --hex 42 --size 3", 4109, {0x42, 0, 0}},
      {"request 4", 4, {}},
  };
  for (const auto& c : cases) {
    const auto before = bridge.Received().size();
    const Run run = Zorvctl(c.args);
    EXPECT_EQ(run.rc, 0) << c.args << ": " << run.err;
    EXPECT_EQ(run.out, "REPLY 5\n") << c.args;
    const auto got = bridge.Received();
    ASSERT_EQ(got.size(), before + 1) << c.args;
    EXPECT_EQ(got.back().code, c.code) << c.args;
    EXPECT_EQ(got.back().data, c.data) << c.args;
    EXPECT_NE(got.back().from, 0u) << c.args;
  }
  EXPECT_EQ(Zorvctl("request nonsense").rc, 2);
  EXPECT_EQ(Zorvctl("request 3 --hex 'A'").rc, 2);
}

TEST_F(EndpointTest, NoBridgeWindowExitsWithThree) {
  IWindowSystem& ws = NewSystem();
  RecordingWindow& other = NewWindow();
  ASSERT_NE(ws.OpenWindow(kBridgeClass, "Hestara(TM) Communications", other), 0u);  // title differs
  StartLoop(ws);
  for (const char* args : {"send 'A1 On'", "close", "timechange", "menu 32771", "request 4"}) {
    const Run run = Zorvctl(args);
    EXPECT_EQ(run.rc, 3) << args;
    EXPECT_NE(run.err.find("no bridge window"), std::string::npos) << args;
  }
  EXPECT_TRUE(other.Received().empty());
}

// zorvctl window registers with the (test's) bridge, which finds it by class
// and title, sends it an upload back through the handle it registered, and
// posts notices to it; the window prints each one and answers with --reply.
TEST_F(EndpointTest, ZorvctlWindowRegistersAndPrintsEveryMessage) {
  IWindowSystem& ws = NewSystem();
  RecordingWindow& bridge = NewWindow();
  const WindowHandle self = ws.OpenWindow(kBridgeClass, kBridgeTitle, bridge);
  ASSERT_NE(self, 0u);
  StartLoop(ws);
  const std::string job = StartZorvctl(
      "window --class ClientClass --title 'Housecode Test' --register --count 5 --seconds 60 --reply 9");
  ASSERT_TRUE(WaitFor([&] { return !bridge.Received().empty(); })) << "no registration";
  const auto reg = bridge.Received().front();
  EXPECT_EQ(reg.code, 1u);
  EXPECT_TRUE(reg.data.empty());
  EXPECT_EQ(ws.LookUpWindow("ClientClass", "Housecode Test"), reg.from);
  EXPECT_EQ(ws.LookUpWindow(std::nullopt, "housecode test"), reg.from);  // names compare without case
  EXPECT_EQ(ws.LookUpWindow("clientclass", std::nullopt), reg.from);
  EXPECT_EQ(ws.LookUpWindow("ClientClass", "Other"), 0u);

  const std::uint8_t upload[] = {0x02, 0x01, 0x62};
  std::uint32_t reply = 0;
  EXPECT_EQ(ws.SendCopyData(reg.from, self, 18, upload, &reply), SendResult::kOk);
  EXPECT_EQ(reply, 9u);
  // Sent messages go before posted ones; the posted ones keep their order.
  EXPECT_EQ(ws.SendCommand(reg.from, 205, 0), SendResult::kOk);
  EXPECT_EQ(ws.SendClose(reg.from), SendResult::kOk);
  EXPECT_TRUE(ws.PostCommand(reg.from, 204, 1u << 1));
  EXPECT_TRUE(ws.PostTimeChange(reg.from));

  const Run run = Finish(job);
  EXPECT_EQ(run.rc, 0) << run.err;
  char from[16];
  std::snprintf(from, sizeof(from), "0x%08x", self);
  EXPECT_EQ(run.out, "COPYDATA from=" + std::string(from) + " code=18 size=3 data=02 01 62\n" +
                         "COMMAND wParam=205 lParam=0\nCLOSE\nCOMMAND wParam=204 lParam=2\nTIMECHANGE\n");
  const auto got = bridge.Received();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].code, 2u);  // unregistered at the end
  EXPECT_EQ(got[1].from, reg.from);
  // The window has gone: a send fails at once, without effect.
  EXPECT_EQ(ws.SendCopyData(reg.from, self, 18, upload, &reply), SendResult::kNoWindow);
  EXPECT_EQ(ws.LookUpWindow("ClientClass", std::nullopt), 0u);
}

TEST_F(EndpointTest, ZorvctlPostsCloseTimeChangeAndMenuCommands) {
  IWindowSystem& bridgeSystem = NewSystem();
  RecordingWindow& unused = NewWindow();
  ASSERT_NE(bridgeSystem.OpenWindow(kBridgeClass, kBridgeTitle, unused), 0u);
  // The bridge here is a zorvctl window too, in another process; the test
  // window above is only there to show that the first match is the oldest.
  StartLoop(bridgeSystem);
  const std::string job = StartZorvctl("window --class 'Other' --title 'x' --count 3 --seconds 60");
  IWindowSystem& probe = NewSystem();
  ASSERT_TRUE(WaitFor([&] { return probe.LookUpWindow("Other", "x") != 0; }));
  const WindowHandle other = probe.LookUpWindow("Other", "x");
  EXPECT_NE(probe.LookUpWindow(kBridgeClass, kBridgeTitle), other);
  EXPECT_TRUE(probe.PostClose(other));
  EXPECT_TRUE(probe.PostCommand(other, 32774, 0));
  EXPECT_TRUE(probe.PostTimeChange(other));
  const Run run = Finish(job);
  EXPECT_EQ(run.out, "CLOSE\nCOMMAND wParam=32774 lParam=0\nTIMECHANGE\n");
  EXPECT_EQ(Zorvctl("close").rc, 0);
  EXPECT_EQ(Zorvctl("menu 0x8003").rc, 0);
  EXPECT_EQ(Zorvctl("menu -1").rc, 2);
}

TEST_F(EndpointTest, DeadEndpointIsSkippedAndRemoved) {
  // What a crashed program leaves: a socket file nothing listens on.
  bool taken = false;
  std::string error;
  ASSERT_TRUE(fs::create_directory(dir_));
  fs::permissions(dir_, fs::perms::owner_all);
  const WindowHandle dead = 0x7ffffff1;
  { ASSERT_TRUE(ep::ClaimEndpoint(dir_.string(), dead, &taken, &error)) << error; }
  const fs::path deadPath = ep::EndpointPath(dir_.string(), dead);
  ASSERT_TRUE(fs::exists(deadPath));

  IWindowSystem& ws = NewSystem();
  RecordingWindow& live = NewWindow();
  const WindowHandle w = ws.OpenWindow(kBridgeClass, kBridgeTitle, live);
  StartLoop(ws);
  IWindowSystem& client = NewSystem();
  EXPECT_EQ(client.LookUpWindow(kBridgeClass, kBridgeTitle), w);
  EXPECT_FALSE(fs::exists(deadPath));

  { ASSERT_TRUE(ep::ClaimEndpoint(dir_.string(), dead, &taken, &error)) << error; }
  EXPECT_EQ(client.SendCopyData(dead, 1, 3, {}, nullptr), SendResult::kNoWindow);
  EXPECT_FALSE(client.PostClose(dead));
  EXPECT_FALSE(fs::exists(deadPath));
  EXPECT_EQ(Zorvctl("send 'A1 On'").rc, 0);
}

TEST_F(EndpointTest, ReceiverThatNeverAnswersMakesTheSendFail) {
  IWindowSystem& hungSystem = NewSystem();
  RecordingWindow& hung = NewWindow();
  hung.Hold(true);
  const WindowHandle h = hungSystem.OpenWindow("HungClass", "hung", hung);
  StartLoop(hungSystem);
  IWindowSystem& client = NewSystem(/*timeoutMs=*/200);
  std::uint32_t reply = 77;
  EXPECT_EQ(client.SendCopyData(h, 1, 3, {}, &reply), SendResult::kTimeout);
  EXPECT_EQ(reply, 77u);
  EXPECT_TRUE(Traced("did not answer"));
  hung.Hold(false);  // let the loop end
}

TEST_F(EndpointTest, PeerOfAnotherUserIsRefused) {
  if (!e2e_process::RunningAsRoot()) GTEST_SKIP() << "needs root to run a client under a second uid";
  IWindowSystem& ws = NewSystem();
  RecordingWindow& bridge = NewWindow();
  const WindowHandle w = ws.OpenWindow(kBridgeClass, kBridgeTitle, bridge);
  StartLoop(ws);
  // Let the other user reach the socket at all, so that the endpoint's own
  // check is what stops it.
  fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  const fs::path path = ep::EndpointPath(dir_.string(), w);
  fs::permissions(path, fs::perms::all);
  const Bytes frame = wire::EncodeCopyData(w, 1, 3, Bytes{'A', '1', ' ', 'O', 'n', 0});
  const auto rc = e2e_process::RunAsUserInChild(65534, 65534, [&]() -> int {
    const auto back = ep::RawExchange(path.string(), frame, std::chrono::seconds(10));
    if (!back) return 10;  // could not connect at all
    wire::FrameReader reader;
    std::size_t used = 0;
    if (reader.Feed(*back, &used) != wire::FrameReader::State::kComplete) return 11;
    const auto reply = wire::DecodeReply(reader.kind(), reader.payload());
    if (!reply) return 12;
    return reply->status == wire::Status::kRefused ? 0 : 13;
  });
  ASSERT_TRUE(rc.has_value());
  EXPECT_EQ(*rc, 0);
  EXPECT_TRUE(bridge.Received().empty());
  EXPECT_TRUE(Traced("refused a peer of uid 65534"));
}

TEST_F(EndpointTest, MalformedFramesAreDroppedAndTheReceiverCarriesOn) {
  IWindowSystem& ws = NewSystem();
  RecordingWindow& bridge = NewWindow();
  const WindowHandle w = ws.OpenWindow(kBridgeClass, kBridgeTitle, bridge);
  StartLoop(ws);
  const std::string path = ep::EndpointPath(dir_.string(), w);
  auto header = [](std::uint32_t magic, std::uint32_t kind, std::uint32_t length) {
    Bytes b;
    for (std::uint32_t v : {magic, kind, length}) {
      for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    return b;
  };
  Bytes lying = wire::EncodeCopyData(w, 1, 3, Bytes{1, 2, 3});
  lying[24] = 9;  // cbData 9 in a frame with 3 bytes
  Bytes wrongWindow = wire::EncodeCopyData(w ^ 0x10, 1, 3, Bytes{1});
  struct Case {
    const char* name;
    Bytes bytes;
    const char* trace;
  } cases[] = {
      {"garbage", Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!'}, "bad magic"},
      {"oversized", header(wire::kMagic, 2, 0x7FFFFFFF), "too large"},
      {"unknown kind", header(wire::kMagic, 99, 0), "unknown kind"},
      {"cbData lies", lying, "cbData"},
      {"other window", wrongWindow, "dropped"},
  };
  for (const auto& c : cases) {
    const auto back = ep::RawExchange(path, c.bytes, std::chrono::seconds(10));
    ASSERT_TRUE(back) << c.name;
    wire::FrameReader reader;
    std::size_t used = 0;
    ASSERT_EQ(reader.Feed(*back, &used), wire::FrameReader::State::kComplete) << c.name;
    const auto reply = wire::DecodeReply(reader.kind(), reader.payload());
    ASSERT_TRUE(reply) << c.name;
    EXPECT_EQ(reply->status, wire::Status::kMalformed) << c.name;
    EXPECT_TRUE(Traced(c.trace)) << c.name;
  }
  // A frame cut short: the peer leaves in the middle; nothing is delivered.
  const Bytes full = wire::EncodeCopyData(w, 1, 3, Bytes(100, 7));
  const auto cut = ep::RawExchange(path, std::span(full).first(40), std::chrono::milliseconds(200));
  ASSERT_TRUE(cut);
  EXPECT_TRUE(cut->empty());
  EXPECT_TRUE(bridge.Received().empty());
  // Still serving.
  const Run run = Zorvctl("send 'A1 On'");
  EXPECT_EQ(run.rc, 0) << run.err;
  EXPECT_EQ(bridge.Received().size(), 1u);
}

TEST_F(EndpointTest, LargestCopyDataArrivesWholeAndLargerIsRefused) {
  IWindowSystem& ws = NewSystem();
  RecordingWindow& bridge = NewWindow();
  const WindowHandle w = ws.OpenWindow(kBridgeClass, kBridgeTitle, bridge);
  StartLoop(ws);
  IWindowSystem& client = NewSystem();
  Bytes big(hestara::platform::kMaxCopyDataBytes);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  std::uint32_t reply = 0;
  EXPECT_EQ(client.SendCopyData(w, 1, 4, big, &reply), SendResult::kOk);
  EXPECT_EQ(reply, 5u);
  big.push_back(0);
  EXPECT_EQ(client.SendCopyData(w, 1, 4, big, &reply), SendResult::kFailed);
  const auto got = bridge.Received();
  ASSERT_EQ(got.size(), 1u);
  big.pop_back();
  EXPECT_TRUE(got[0].data == big);
}

}  // namespace

namespace {

// A zorvctl window killed outright leaves its socket file behind; the next
// lookup skips it and removes it.
TEST_F(EndpointTest, EndpointOfAKilledProcessIsSkippedAndRemoved) {
  const fs::path pidFile = work_ / "doomed.pid";
  const std::string job = StartZorvctl("window --class Doomed --title doomed --seconds 60 & echo $! >" +
                                       Quote(pidFile.string()) + "; wait");
  IWindowSystem& ws = NewSystem();
  ASSERT_TRUE(WaitFor([&] { return ws.LookUpWindow("Doomed", std::nullopt) != 0 && fs::exists(pidFile); }));
  ASSERT_EQ(std::system(("kill -9 $(cat " + Quote(pidFile.string()) + ")").c_str()), 0);
  Finish(job);
  std::size_t sockets = 0;
  for (const auto& e : fs::directory_iterator(dir_)) sockets += e.path().extension() == ".sock";
  ASSERT_EQ(sockets, 1u) << "the killed window left no endpoint";
  EXPECT_EQ(ws.LookUpWindow("Doomed", std::nullopt), 0u);
  EXPECT_TRUE(fs::is_empty(dir_));
  EXPECT_EQ(Zorvctl("send x").rc, 3);
}

// A window's class and title are asked once: a stopped process that has
// answered before is still found (at once, without asking it again), and
// once it has gone it is not.
TEST_F(EndpointTest, WindowMetOnceIsFoundWithoutAskingItAgain) {
  const fs::path pidFile = work_ / "paused.pid";
  const std::string job = StartZorvctl("window --class Paused --title paused --seconds 60 & echo $! >" +
                                       Quote(pidFile.string()) + "; wait");
  IWindowSystem& ws = NewSystem();
  WindowHandle found = 0;
  ASSERT_TRUE(WaitFor([&] { return (found = ws.LookUpWindow("Paused", std::nullopt)) != 0 && fs::exists(pidFile); }));
  const std::string pid = ReadFile(pidFile);
  ASSERT_TRUE(StopProcess(pid));
  EXPECT_EQ(ws.LookUpWindow("Paused", "paused"), found);
  EXPECT_EQ(ws.LookUpWindow("Other", std::nullopt), 0u);
  ASSERT_EQ(std::system(("kill -KILL " + pid).c_str()), 0);
  Finish(job);
  EXPECT_EQ(ws.LookUpWindow("Paused", std::nullopt), 0u);
  EXPECT_TRUE(fs::is_empty(dir_)) << "the dead endpoint is removed";
}

TEST_F(EndpointTest, ZorvctlWindowEndsAfterItsSeconds) {
  const Run run = Zorvctl("window --class Short --title short --seconds 0.2");
  EXPECT_EQ(run.rc, 0) << run.err;
  EXPECT_EQ(run.out, "");
  IWindowSystem& ws = NewSystem();
  EXPECT_EQ(ws.LookUpWindow("Short", std::nullopt), 0u);
}

// zorvctl gives up on a bridge that never answers (after its 5 s time-out).
TEST_F(EndpointTest, ZorvctlGivesUpOnABridgeThatNeverAnswers) {
  IWindowSystem& ws = NewSystem();
  RecordingWindow& bridge = NewWindow();
  bridge.Hold(true);
  ASSERT_NE(ws.OpenWindow(kBridgeClass, kBridgeTitle, bridge), 0u);
  StartLoop(ws);
  const Run run = Zorvctl("send 'A1 On'");
  EXPECT_EQ(run.rc, 4);
  EXPECT_NE(run.err.find("did not answer"), std::string::npos) << run.err;
  bridge.Hold(false);
}

// How many connections wait on a listening socket that nobody serves (each
// one a query of a lookup); takes them.
std::size_t TakePendingConnections(int listenFd) {
  std::size_t n = 0;
  for (;;) {
    ep::Fd conn(::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!conn) return n;
    ++n;
  }
}

// An endpoint that takes connections but never answers (what a program
// stopped or hung before anyone looked it up shows) is asked once a period:
// ten lookups that pass it connect to it once, and a window published after
// it is still found every time. With a period of 0 it is asked by every lookup.
TEST_F(EndpointTest, SilentEndpointIsAskedOncePerPeriod) {
  for (const std::uint32_t retryMs : {30000u, 0u}) {
    SCOPED_TRACE(retryMs);
    IWindowSystem& ws = NewSystem(5000, retryMs);
    bool taken = false;
    std::string error;
    ep::Fd silent = ep::ClaimEndpoint(dir_.string(), 0x7fff0001 + retryMs, &taken, &error);
    ASSERT_TRUE(silent) << error;
    IWindowSystem& other = NewSystem();
    RecordingWindow& later = NewWindow();
    const WindowHandle h = other.OpenWindow("Later", "later", later);
    ASSERT_NE(h, 0u);
    const std::size_t tracedBefore = TraceCount("did not answer a query");
    const int rounds = retryMs == 0 ? 2 : 10;
    for (int i = 0; i < rounds; ++i) {
      EXPECT_EQ(ws.LookUpWindow("Later", std::nullopt), h);
      EXPECT_EQ(ws.LookUpWindow("Absent", std::nullopt), 0u);
      EXPECT_EQ(ws.UnansweredWindows(), 1u);
    }
    const std::size_t expected = retryMs == 0 ? 2 * rounds : 1;
    EXPECT_EQ(TakePendingConnections(silent.get()), expected);
    EXPECT_EQ(TraceCount("did not answer a query") - tracedBefore, expected);
    other.DestroyWindow(h);
  }
}

// A lookup whose match answers before a silent endpoint listed after it does
// not wait for that one: nothing is traced or remembered of it as silent.
TEST_F(EndpointTest, MatchBeforeASilentEndpointDoesNotWaitForIt) {
  IWindowSystem& early = NewSystem();
  RecordingWindow& w = NewWindow();
  const WindowHandle h = early.OpenWindow("Early", "early", w);
  ASSERT_NE(h, 0u);
  bool taken = false;
  std::string error;
  ep::Fd silent = ep::ClaimEndpoint(dir_.string(), 0x7fff0101, &taken, &error);
  ASSERT_TRUE(silent) << error;
  IWindowSystem& ws = NewSystem();
  EXPECT_EQ(ws.LookUpWindow("Early", std::nullopt), h);
  EXPECT_EQ(ws.UnansweredWindows(), 0u);
  EXPECT_EQ(TraceCount("did not answer a query"), 0u);
  early.DestroyWindow(h);
}

// A client window stopped before the first lookup ever reached it: the lookups
// do not find it, say that a window did not answer, and wait for it once;
// once it runs again a new lookup finds it.
TEST_F(EndpointTest, WindowStoppedBeforeItsFirstLookupIsWaitedForOnce) {
  const fs::path pidFile = work_ / "stopped.pid";
  const std::string job = StartZorvctl("window --class Stopped --title stopped --seconds 60 & echo $! >" +
                                       Quote(pidFile.string()) + "; wait");
  // Its endpoint is there (it listens before it is published); nobody has asked it yet.
  ASSERT_TRUE(WaitFor([&] { return fs::exists(pidFile) && !ep::ListEndpoints(dir_.string()).empty(); }));
  const std::string pid = ReadFile(pidFile);
  ASSERT_TRUE(StopProcess(pid));
  IWindowSystem& ws = NewSystem();
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(ws.LookUpWindow("Stopped", std::nullopt), 0u);
    EXPECT_EQ(ws.UnansweredWindows(), 1u);
  }
  EXPECT_EQ(TraceCount("did not answer a query"), 1u);
  ASSERT_EQ(std::system(("kill -CONT " + pid).c_str()), 0);
  IWindowSystem& fresh = NewSystem();
  EXPECT_NE(fresh.LookUpWindow("Stopped", "stopped"), 0u);
  EXPECT_EQ(fresh.UnansweredWindows(), 0u);
  ASSERT_EQ(std::system(("kill -KILL " + pid).c_str()), 0);
  Finish(job);
}

// An endpoint file with a second name is still being published (its change
// time changes when the other name goes): listings leave it out, so a lookup
// never remembers an endpoint by a change time it is about to lose. A
// published endpoint keeps the identity it is first listed with.
TEST_F(EndpointTest, EndpointIsListedOnlyOncePublishedAndKeepsItsIdentity) {
  IWindowSystem& ws = NewSystem();
  RecordingWindow& w = NewWindow();
  const WindowHandle h = ws.OpenWindow("Listed", "listed", w);
  ASSERT_NE(h, 0u);
  const auto first = ep::ListEndpointEntries(dir_.string());
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].handle, h);
  const fs::path path = ep::EndpointPath(dir_.string(), h);
  const fs::path second = dir_ / "second-name";
  fs::create_hard_link(path, second);
  EXPECT_TRUE(ep::ListEndpointEntries(dir_.string()).empty());
  fs::remove(second);
  const auto again = ep::ListEndpointEntries(dir_.string());
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].handle, h);
  ws.DestroyWindow(h);
}

// A connected socket to the endpoint at path (the test's own client end).
ep::Fd ConnectTo(const std::string& path) {
  ep::Fd fd;
  EXPECT_EQ(ep::Connect(path, &fd, nullptr), ep::ConnectStatus::kOk) << path;
  return fd;
}

// Reads one reply or info frame from fd within the time-out; its kind, or 0.
std::uint32_t ReadFrameKind(int fd, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  wire::FrameReader reader;
  const auto status = ep::Exchange(fd, {}, ep::Clock::now() + timeout, nullptr, {}, &reader);
  return status == ep::IoStatus::kOk ? reader.kind() : 0;
}

// Large requests that are almost complete share one budget of payload bytes:
// with room for two, ten of them hold at most two shares, the rest wait
// unread; small requests go through meanwhile; a share held by a delivered
// request until it is handled lets a waiting one on when it is given back.
TEST_F(EndpointTest, LargeRequestsShareOneBudgetOfPayloadBytes) {
  constexpr std::size_t kLarge = 60000;
  ASSERT_TRUE(fs::create_directory(dir_));
  fs::permissions(dir_, fs::perms::owner_all);
  std::mutex mu;
  std::vector<wire::Request> delivered;
  std::vector<hestara::platform::posix::PayloadBudget::Share> held;
  hestara::platform::posix::EndpointServer server(
      {[](std::uint32_t h) { return std::optional<wire::Info>(wire::Info{h, "Budget", "budget"}); },
       [&](std::uint32_t, wire::Request&& r, ep::Fd&, hestara::platform::posix::PayloadBudget::Share& share) {
         std::lock_guard lock(mu);
         delivered.push_back(std::move(r));
         held.push_back(std::move(share));
         return true;
       },
       [](const std::string&) {}},
      std::chrono::seconds(60), 2 * kLarge);
  const WindowHandle handle = 0x7fff1001;
  bool taken = false;
  std::string error;
  ep::Fd listener = ep::ClaimEndpoint(dir_.string(), handle, &taken, &error);
  ASSERT_TRUE(listener) << error;
  server.Add(handle, std::move(listener));
  const std::string path = ep::EndpointPath(dir_.string(), handle);

  const Bytes payload(kLarge - 16, 0x41);
  const Bytes frame = wire::EncodeCopyData(handle, 7, 3, payload);
  std::vector<ep::Fd> large;
  for (int i = 0; i < 10; ++i) {
    large.push_back(ConnectTo(path));
    ASSERT_TRUE(ep::WriteNow(large.back().get(), std::span(frame).first(frame.size() - 1)) ||
                i >= 2);  // those that wait are not read: their bytes may not all fit the socket
  }
  ASSERT_TRUE(WaitFor([&] { return server.PayloadInUse() == 2 * kLarge; }));
  // Small requests meanwhile: a query and a posted command.
  ep::Fd query = ConnectTo(path);
  ASSERT_TRUE(ep::WriteNow(query.get(), wire::EncodeQuery()));
  EXPECT_EQ(ReadFrameKind(query.get()), static_cast<std::uint32_t>(wire::Kind::kInfo));
  ep::Fd post = ConnectTo(path);
  ASSERT_TRUE(ep::WriteNow(post.get(), wire::EncodeCommand(wire::Kind::kPostCommand, handle, 1, 2)));
  EXPECT_EQ(ReadFrameKind(post.get()), static_cast<std::uint32_t>(wire::Kind::kReply));
  EXPECT_EQ(server.PayloadInUse(), 2 * kLarge);
  // The first large request completes; its share stays with the delivered request.
  ASSERT_TRUE(ep::WriteNow(large[0].get(), std::span(frame).last(1)));
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard lock(mu);
    return delivered.size() == 2;
  }));
  EXPECT_EQ(server.PayloadInUse(), 2 * kLarge);
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(delivered[1].data.size(), payload.size());
    held.clear();  // handled: the shares go back
  }
  // A waiting request takes the freed share.
  ASSERT_TRUE(WaitFor([&] { return server.PayloadInUse() == 2 * kLarge; }));
  EXPECT_LE(server.PayloadInUse(), 2 * kLarge);
  large.clear();
  ASSERT_TRUE(WaitFor([&] { return server.PayloadInUse() == 0; }));
  server.Stop();
}

// CPU time (user and system) of a process so far, in seconds.
double CpuSeconds(const std::string& pid) {
  std::istringstream in(ReadFile("/proc/" + pid + "/stat"));
  std::string field;
  double ticks = 0;
  for (int i = 1; i <= 15 && in >> field; ++i) {
    if (i == 14 || i == 15) ticks += std::stod(field);
  }
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// A window whose process has run out of descriptors (many idle connections)
// does not spin: it stops accepting for a while, closes at once the peers
// that knock, and goes on serving the connections it has; when descriptors
// are free again it accepts as before.
TEST_F(EndpointTest, WindowOutOfDescriptorsBacksOffAndServesWhatItHas) {
  const fs::path pidFile = work_ / "limited.pid";
  const std::string job =
      StartZorvctl("window --class Limited --title limited --seconds 120 & echo $! >" + Quote(pidFile.string()) +
                   "; wait");
  IWindowSystem& ws = NewSystem();
  WindowHandle h = 0;
  ASSERT_TRUE(WaitFor([&] { return (h = ws.LookUpWindow("Limited", std::nullopt)) != 0 && fs::exists(pidFile); }));
  const std::string pid = ReadFile(pidFile).substr(0, ReadFile(pidFile).find('\n'));
  const rlimit low{48, 48};
  ASSERT_EQ(::prlimit(static_cast<pid_t>(std::stol(pid)), RLIMIT_NOFILE, &low, nullptr), 0) << std::strerror(errno);
  const std::string path = ep::EndpointPath(dir_.string(), h);
  ep::Fd first = ConnectTo(path);  // first in line: accepted before the limit is reached
  std::vector<ep::Fd> idle;
  for (int i = 0; i < 100; ++i) idle.push_back(ConnectTo(path));
  // The limit is reached when the process holds 48 descriptors.
  ASSERT_TRUE(WaitFor([&] {
    return std::distance(fs::directory_iterator("/proc/" + pid + "/fd"), fs::directory_iterator()) >= 48;
  }));
  const double before = CpuSeconds(pid);
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const double used = CpuSeconds(pid) - before;
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // A spinning thread uses about all of the second; backing off, almost nothing.
  EXPECT_LT(used, 0.3 * wall) << used << " s of CPU in " << wall << " s";
  // The connection it has is served.
  ASSERT_TRUE(ep::WriteNow(first.get(), wire::EncodeQuery()));
  EXPECT_EQ(ReadFrameKind(first.get()), static_cast<std::uint32_t>(wire::Kind::kInfo));
  // Once the idle ones have gone, new peers are accepted again.
  idle.clear();
  IWindowSystem& fresh = NewSystem(5000, /*unansweredRetryMs=*/0);
  EXPECT_TRUE(WaitFor([&] { return fresh.LookUpWindow("Limited", "limited") == h; }));
  ASSERT_EQ(std::system(("kill -TERM " + pid).c_str()), 0);
  Finish(job);
}

}  // namespace
