// Clients that misbehave, against gantrel as a real process on rv22t-sim
// (under AddressSanitizer and UndefinedBehaviorSanitizer in the sanitizer
// build): a storm of random requests through the window endpoint, and a
// registered client that never answers its uploads.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <poll.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <random>

#include "tests/e2e/hostile_bridge.h"
#include "tests/e2e/process_stop.h"

namespace {

using hestara::platform::WindowHandle;
using hostile::Bridge;
using hostile::Eventually;

constexpr std::uint32_t kMagic = 0x31575348;  // "HSW1"
constexpr std::uint32_t kCodeUpload = 18;
constexpr std::uint32_t kCodeStatusAdvise = 4;

void PutLe32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::vector<std::uint8_t> Frame(std::uint32_t kind, const std::vector<std::uint8_t>& payload) {
  std::vector<std::uint8_t> f;
  PutLe32(f, kMagic);
  PutLe32(f, kind);
  PutLe32(f, static_cast<std::uint32_t>(payload.size()));
  f.insert(f.end(), payload.begin(), payload.end());
  return f;
}

// One connection: writes the bytes, then reads the reply unless the sender
// vanishes at once. Returns the reply's status (0 ok, 3 malformed, ...), or
// -1 without a reply.
int RawSend(const std::string& socketPath, const std::vector<std::uint8_t>& bytes, bool waitReply) {
  int status = -1;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return status;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socketPath.c_str());
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    std::size_t off = 0;
    while (off < bytes.size()) {
      const ssize_t n = send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
      if (n <= 0) break;
      off += static_cast<std::size_t>(n);
    }
    if (waitReply) {
      shutdown(fd, SHUT_WR);
      pollfd p{fd, POLLIN, 0};
      std::vector<std::uint8_t> reply;
      std::uint8_t buf[256];
      for (ssize_t n; poll(&p, 1, 10000) > 0 && (n = recv(fd, buf, sizeof buf, 0)) > 0;) {
        reply.insert(reply.end(), buf, buf + n);
      }
      // A reply frame (kind 0x80): status and value after the header.
      if (reply.size() >= 16 && reply[4] == 0x80) {
        status = reply[12] | reply[13] << 8 | reply[14] << 16 | reply[15] << 24;
      }
    }
  }
  close(fd);
  return status;
}

class HostileClients : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!hostile::BridgeBuilt()) GTEST_SKIP() << "gantrel is not built";
    mkdir(runtimeDir.c_str(), 0700);
    mkdir(work.c_str(), 0700);
    hostile::WriteSettings(settingsPath, work + "/", linkPath);
    sim = std::make_unique<rv22t::testing::SimProcess>(std::vector<std::string>{
        "--link", linkPath, "--control", controlPath, "--trace", tracePath, "--timing", "fast"});
    ASSERT_TRUE(sim->WaitFor(linkPath));
    ASSERT_TRUE(sim->WaitFor(controlPath));
    bridge = std::make_unique<Bridge>(settingsPath, runtimeDir, errPath);
    windows = hostile::ClientWindows(runtimeDir);
    target = hostile::FindBridge(*windows);
    ASSERT_NE(target, 0u) << bridge->Errors();
    self = windows->OpenWindow("HostileTest", "client", quiet);
  }
  void TearDown() override {
    if (windows && self) windows->DestroyWindow(self);
    windows.reset();
    if (bridge) {
      const auto status = bridge->Kill(SIGTERM);
      EXPECT_FALSE(bridge->ReportedFault()) << bridge->Errors();
      if (status) {
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << bridge->Errors();
      }
    }
    if (sim) {
      rv22t::testing::Ctl(dir, controlPath, {"quit"});
      sim->Exit(10000);
    }
  }

  std::string SocketOf(WindowHandle h) const {
    char name[32];
    std::snprintf(name, sizeof name, "/w%08x.sock", h);
    return runtimeDir + name;
  }
  // A1 On from a well-behaved client reaches the power line.
  bool AOneOnReachesTheLine() {
    const std::size_t mark = hostile::ReadText(tracePath).size();
    if (hostile::SendText(*windows, target, self, 3, "A1 On") != 0) return false;
    return Eventually([&] {
      const std::string t = hostile::ReadText(tracePath);
      const auto a = t.find("power line: sent A1", mark);
      return a != std::string::npos && t.find("power line: sent A On", a) != std::string::npos;
    }, 60000);
  }

  class Quiet : public hestara::platform::IWindowHandler {
   public:
    std::uint32_t OnCopyData(WindowHandle, std::uint32_t, std::span<const std::uint8_t>) override { return 0; }
  } quiet;

  rv22t::testing::ScratchDir dir;
  const std::string runtimeDir = dir / "run";
  const std::string work = dir / "work";
  const std::string settingsPath = dir / "settings.reg";
  const std::string linkPath = dir / "com2";
  const std::string controlPath = dir / "control";
  const std::string tracePath = dir / "line.trace";
  const std::string errPath = dir / "gantrel.err";
  std::unique_ptr<rv22t::testing::SimProcess> sim;
  std::unique_ptr<Bridge> bridge;
  std::unique_ptr<hestara::platform::IWindowSystem> windows;
  WindowHandle target = 0;
  WindowHandle self = 0;
};

// 10,000 requests of every kind the endpoint knows and of none, with every
// request code of the client protocol and random ones, payloads of 0 to
// 65,536 random bytes, zero and foreign sender handles, frames cut short and
// senders that go away without their reply. Left out: what legitimately
// ends the bridge (the close message, the menu's Exit) and the port change.
TEST_F(HostileClients, RandomRequestsNeitherCrashNorStopTheLine) {
  std::mt19937 rng(20261218);
  auto pick = [&](std::uint32_t n) { return static_cast<std::uint32_t>(rng() % n); };
  const std::uint32_t codes[] = {1,    2,    3,    4,    5,    6,    7,    8,    9,    10,   11,   12,  13,
                                 14,   15,   16,   18,   4096, 4097, 4098, 4099, 4100, 4101, 4102, 4103, 4104,
                                 4105, 4106, 4107, 4108, 4109, 4110, 4111, 200,  0,    0xFFFFFFFF};
  const char* texts[] = {"B2 On", "C3 Off", "D4 Dim 40%", "E5,6 Bright 130%", "F1 Extended Code 023b",
                         "G All Units Off", "Macro Nothing", "H1 On Delay 5", "SHOW", "HIDE", "/?", "Z99 Blink",
                         "%s%n%x", ""};
  // A window that existed and is gone: its handle still travels as a sender.
  const WindowHandle vanished = windows->OpenWindow("HostileTest", "vanishing", quiet);
  windows->DestroyWindow(vanished);
  const std::string socket = SocketOf(target);
  int handled = 0;  // copy-data requests that reached the bridge's handler

  for (int i = 0; i < 10000; ++i) {
    const std::uint32_t what = pick(100);
    std::vector<std::uint8_t> payload;
    std::uint32_t kind = 2;
    if (what < 60) {  // copy-data
      std::uint32_t code = what < 50 ? codes[pick(std::size(codes))] : static_cast<std::uint32_t>(rng());
      if (code == 4112) code = 3;
      const WindowHandle senders[] = {0, self, vanished, static_cast<WindowHandle>(rng()), target};
      std::vector<std::uint8_t> data;
      const std::uint32_t sizeClass = pick(100);
      const std::size_t size = sizeClass < 70 ? pick(65) : sizeClass < 95 ? pick(4097) : pick(65537);
      if ((code == 3 || code == 4096) && pick(2) == 0) {
        const std::string t = texts[pick(std::size(texts))];
        data.assign(t.begin(), t.end());
        if (pick(4) != 0) data.push_back(0);  // sometimes without its terminator
      } else {
        data.resize(size);
        for (auto& b : data) b = static_cast<std::uint8_t>(rng());
      }
      PutLe32(payload, pick(20) == 0 ? static_cast<std::uint32_t>(rng()) : target);
      PutLe32(payload, senders[pick(std::size(senders))]);
      PutLe32(payload, code);
      // Now and then a byte count that does not match.
      PutLe32(payload, pick(30) == 0 ? static_cast<std::uint32_t>(rng()) : static_cast<std::uint32_t>(data.size()));
      payload.insert(payload.end(), data.begin(), data.end());
    } else if (what < 70) {  // a command notice, sent or posted; never the menu's Exit
      kind = pick(2) == 0 ? 3 : 4;
      std::uint32_t w = pick(3) == 0 ? 32772 + pick(3) : static_cast<std::uint32_t>(rng());
      if (w == 32771) w = 32774;
      PutLe32(payload, target);
      PutLe32(payload, w);
      PutLe32(payload, static_cast<std::uint32_t>(rng()));
    } else if (what < 75) {  // the time-change message, a query
      kind = pick(2) == 0 ? 6 : 1;
      if (kind == 6) PutLe32(payload, target);
    } else if (what < 85) {  // a kind nobody knows, or a known one with the wrong size
      kind = pick(2) == 0 ? static_cast<std::uint32_t>(rng()) : 8 + pick(200);
      payload.resize(pick(64));
      for (auto& b : payload) b = static_cast<std::uint8_t>(rng());
    } else {  // not a frame at all
      std::vector<std::uint8_t> junk(pick(300));
      for (auto& b : junk) b = static_cast<std::uint8_t>(rng());
      RawSend(socket, junk, pick(2) == 0);
      continue;
    }
    auto frame = Frame(kind, payload);
    if (pick(20) == 0) frame.resize(pick(static_cast<std::uint32_t>(frame.size())));  // cut short
    // Every fifth sender goes away without waiting for the reply.
    const bool cut = frame.size() != payload.size() + 12;
    if (RawSend(socket, frame, pick(5) != 0) == 0 && kind == 2 && !cut) ++handled;
    if (i % 1000 == 999) {
      ASSERT_TRUE(bridge->Running()) << "after " << i + 1 << " requests\n" << bridge->Errors();
    }
  }

  ASSERT_TRUE(bridge->Running()) << bridge->Errors();
  EXPECT_FALSE(bridge->ReportedFault()) << bridge->Errors();
  // The storm reached the request handling, not only the frame checks.
  EXPECT_GT(handled, 2000);
  EXPECT_TRUE(AOneOnReachesTheLine()) << bridge->Errors();
}

// A client that receives uploads on a window system of its own.
class UploadClient : public hestara::platform::IWindowHandler {
 public:
  // Keeps the messages of one code (uploads unless told otherwise); with hang
  // set, its loop is stuck in the first of them until released.
  explicit UploadClient(bool hang, std::uint32_t code = kCodeUpload) : hang_(hang), code_(code) {}
  std::uint32_t OnCopyData(WindowHandle, std::uint32_t code, std::span<const std::uint8_t> data) override {
    if (code != code_) return 0;
    std::unique_lock lock(mutex_);
    uploads_.emplace_back(data.begin(), data.end());
    changed_.notify_all();
    if (hang_) changed_.wait_for(lock, std::chrono::seconds(60), [&] { return released_; });
    return 0;
  }
  void Release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  std::vector<std::vector<std::uint8_t>> Uploads() {
    std::lock_guard lock(mutex_);
    return uploads_;
  }

 private:
  bool hang_;
  std::uint32_t code_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool released_ = false;
  std::vector<std::vector<std::uint8_t>> uploads_;
};

// A window system with its loop on a thread of its own.
struct ClientProcessPart {
  explicit ClientProcessPart(const std::string& runtimeDir) : windows(hostile::ClientWindows(runtimeDir)) {}
  ~ClientProcessPart() { Stop(); }
  void Start() {
    loop = std::thread([this] { windows->Run(); });
  }
  void Stop() {
    windows->Post([this] { windows->Quit(0); });
    if (loop.joinable()) loop.join();
  }
  std::unique_ptr<hestara::platform::IWindowSystem> windows;
  std::thread loop;
};

// A zorvctl window in a child process that registers with the bridge and is
// then stopped (SIGSTOP). Killed when the object goes, stopped or not.
class StoppedClient {
 public:
  StoppedClient(const std::string& runtimeDir, const std::string& outPath, const std::string& errPath)
      : pid_(hostile::Spawn({std::string(HESTARA_BIN_DIR) + "/zorvctl", "--runtime-dir", runtimeDir, "window",
                             "--class", "HostileTest", "--title", "stopped", "--register", "--seconds", "600"},
                            outPath, errPath)),
        out_(outPath),
        err_(errPath) {}
  ~StoppedClient() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    int st = 0;
    waitpid(pid_, &st, 0);
  }
  StoppedClient(const StoppedClient&) = delete;
  StoppedClient& operator=(const StoppedClient&) = delete;

  // The window's handle once it has registered ("zorvctl: window 0x... ready"), else 0.
  WindowHandle WaitRegistered() {
    WindowHandle h = 0;
    Eventually([&] {
      const std::string e = hostile::ReadText(err_);
      const auto at = e.find("zorvctl: window 0x");
      if (at == std::string::npos || e.find(" ready", at) == std::string::npos) return false;
      h = static_cast<WindowHandle>(std::stoul(e.substr(at + 16, 10), nullptr, 16));
      return true;
    }, 20000);
    return h;
  }
  bool Signal(int sig) { return pid_ > 0 && kill(pid_, sig) == 0; }
  // Stopped, and every thread of it has taken the stop.
  bool Stop() { return e2e_process::StopAndWait(pid_); }
  std::string Output() const { return hostile::ReadText(out_); }

 private:
  pid_t pid_ = -1;
  std::string out_;
  std::string err_;
};

// Lets a hung client go when the test ends, also when an assertion ends it
// early (before its loop is stopped).
struct ReleaseAtEnd {
  UploadClient& client;
  ~ReleaseAtEnd() { client.Release(); }
};

// The milliseconds left of a limit that starts now, for waits that share it.
auto MillisLeft(std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  return [deadline] {
    return static_cast<int>(std::max<std::int64_t>(
        0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count()));
  };
}

std::size_t Occurrences(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// The first registered client never answers (its loop is stuck in the first
// upload): the others still get every upload, each exactly once and in order.
// The hung client costs one send time-out; later uploads skip it instead of
// waiting for it again, until it shows life with a request of its own.
TEST_F(HostileClients, ClientThatNeverAnswersDelaysOthersOnlyOnce) {
  // The clients outlive the loops that call them; the hung one is let go
  // before its loop is stopped, also when an assertion ends the test early.
  UploadClient hung(true);
  std::vector<std::unique_ptr<UploadClient>> good;
  ClientProcessPart hungPart(runtimeDir);
  ClientProcessPart goodPart(runtimeDir);
  ReleaseAtEnd release{hung};
  const WindowHandle hungWindow = hungPart.windows->OpenWindow("HostileTest", "hung", hung);
  std::vector<WindowHandle> goodWindows;
  for (int i = 0; i < 3; ++i) {
    good.push_back(std::make_unique<UploadClient>(false));
    goodWindows.push_back(goodPart.windows->OpenWindow("HostileTest", "good " + std::to_string(i), *good.back()));
  }
  hungPart.Start();
  goodPart.Start();
  ASSERT_EQ(hostile::SendText(*windows, target, hungWindow, 1, ""), 0u);
  for (const WindowHandle w : goodWindows) ASSERT_EQ(hostile::SendText(*windows, target, w, 1, ""), 0u);

  constexpr int kUploads = 20;
  std::vector<std::vector<std::uint8_t>> expected;
  auto upload = [&](int i) {
    const std::vector<std::uint8_t> bytes = {0x00, static_cast<std::uint8_t>(0x60 + i % 16),
                                             static_cast<std::uint8_t>(0x60 + i / 16)};
    char hex[8];
    std::snprintf(hex, sizeof hex, "%02X%02X%02X", bytes[0], bytes[1], bytes[2]);
    expected.push_back({3, bytes[0], bytes[1], bytes[2]});
    return rv22t::testing::Ctl(dir, controlPath, {"upload", hex}).status;
  };
  auto allGot = [&](std::size_t want) {
    for (auto& c : good) {
      if (c->Uploads().size() < want) return false;
    }
    return true;
  };
  // Waiting the send time-out (5 s) on every upload would take 100 s; one
  // time-out and a wide margin for a loaded machine take far less.
  const auto left = MillisLeft(std::chrono::seconds(60));
  for (int i = 0; i < kUploads; ++i) {
    ASSERT_EQ(upload(i), 0);
    ASSERT_TRUE(Eventually([&] { return allGot(expected.size()); }, left()))
        << "upload " << i + 1 << " of " << kUploads << " not there in time\n" << bridge->Errors();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // a duplicate would come now
  for (auto& c : good) EXPECT_EQ(c->Uploads(), expected);
  EXPECT_EQ(hung.Uploads().size(), 1u);

  // The bridge gave up on the hung client once (twice if a retry fell due on a
  // very slow machine), and said so once in its communications log.
  char hungHex[16];
  std::snprintf(hungHex, sizeof hungHex, "0x%08x", hungWindow);
  const std::size_t timeOuts =
      Occurrences(bridge->Errors(), "windows: window " + std::string(hungHex) + " did not answer within");
  EXPECT_GE(timeOuts, 1u);
  EXPECT_LE(timeOuts, 2u);
  char client[32];
  std::snprintf(client, sizeof client, "Client %08X ", hungWindow);
  const std::string commsLog = work + "/comms.log";
  EXPECT_TRUE(Eventually([&] {
    return Occurrences(hostile::ReadText(commsLog), client + std::string("did not answer within")) == 1;
  }, 20000)) << hostile::ReadText(commsLog);
  EXPECT_TRUE(bridge->Running()) << bridge->Errors();
  EXPECT_TRUE(AOneOnReachesTheLine()) << bridge->Errors();

  // Its loop runs again and it sends a request: the next upload reaches it too.
  hung.Release();
  EXPECT_EQ(hostile::SendText(*windows, target, hungWindow, 4099, ""), 0u);
  EXPECT_TRUE(Eventually([&] {
    return hostile::ReadText(commsLog).find(client + std::string("is no longer skipped: it sent a request")) !=
           std::string::npos;
  }, 20000)) << hostile::ReadText(commsLog);
  ASSERT_EQ(upload(kUploads), 0);
  EXPECT_TRUE(Eventually([&] { return allGot(expected.size()) && hung.Uploads().size() == 2; }, 20000));
  for (auto& c : good) EXPECT_EQ(c->Uploads(), expected);
  const auto seen = hung.Uploads();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], expected.front());
  EXPECT_EQ(seen[1], expected.back());

  hungPart.Stop();
  goodPart.Stop();
  for (const WindowHandle w : goodWindows) goodPart.windows->DestroyWindow(w);
  hungPart.windows->DestroyWindow(hungWindow);
}

// A GUI window that never answers: every heard On or Off changes the status
// table, and each change is advised to the GUI window. It costs one send
// time-out; later advises skip it, so the registered client's uploads keep
// coming (waiting 5 s for every advise would take 50 s for ten).
TEST_F(HostileClients, GuiWindowThatNeverAnswersDelaysUploadsOnlyOnce) {
  UploadClient hungGui(true, kCodeStatusAdvise);
  UploadClient client(false);
  ClientProcessPart guiPart(runtimeDir);
  ClientProcessPart clientPart(runtimeDir);
  ReleaseAtEnd release{hungGui};
  const WindowHandle gui = guiPart.windows->OpenWindow("ZorvGUIClass", "gui", hungGui);
  const WindowHandle registered = clientPart.windows->OpenWindow("HostileTest", "client", client);
  guiPart.Start();
  clientPart.Start();
  ASSERT_EQ(hostile::SendText(*windows, target, registered, 1, ""), 0u);

  constexpr int kUploads = 10;
  std::vector<std::vector<std::uint8_t>> expected;
  const auto left = MillisLeft(std::chrono::seconds(30));
  for (int i = 0; i < kUploads; ++i) {
    // A1, then On or Off: the mask marks the second byte as a function.
    const std::uint8_t function = i % 2 == 0 ? 0x62 : 0x63;
    char hex[8];
    std::snprintf(hex, sizeof hex, "0266%02X", function);
    expected.push_back({3, 0x02, 0x66, function});
    ASSERT_EQ(rv22t::testing::Ctl(dir, controlPath, {"upload", hex}).status, 0);
    ASSERT_TRUE(Eventually([&] { return client.Uploads().size() == expected.size(); }, left()))
        << "upload " << i + 1 << " of " << kUploads << " not there in time\n" << bridge->Errors();
  }
  EXPECT_EQ(client.Uploads(), expected);
  char guiHex[16];
  std::snprintf(guiHex, sizeof guiHex, "0x%08x", gui);
  const std::size_t timeOuts = Occurrences(bridge->Errors(), "windows: window " + std::string(guiHex) + " did not answer within");
  EXPECT_GE(timeOuts, 1u);
  EXPECT_LE(timeOuts, 2u);
  EXPECT_EQ(hungGui.Uploads().size(), 1u) << "status advises the GUI window got";
  EXPECT_TRUE(bridge->Running()) << bridge->Errors();

  hungGui.Release();
  guiPart.Stop();
  clientPart.Stop();
  clientPart.windows->DestroyWindow(registered);
  guiPart.windows->DestroyWindow(gui);
}

// A client in a process of its own that registers and is then stopped
// (SIGSTOP): its endpoint still takes connections and nothing answers. It
// costs one send time-out, and later uploads skip it. The bridge's window
// lookups (the status advise's) met it before it stopped and do not ask it
// again; only counts are checked.
TEST_F(HostileClients, StoppedClientProcessIsSentToOnce) {
  StoppedClient stopped(runtimeDir, dir / "stopped.out", dir / "stopped.err");
  const WindowHandle stoppedWindow = stopped.WaitRegistered();
  ASSERT_NE(stoppedWindow, 0u) << hostile::ReadText(dir / "stopped.err");
  ASSERT_TRUE(stopped.Stop());
  UploadClient good(false);
  ClientProcessPart goodPart(runtimeDir);
  const WindowHandle goodWindow = goodPart.windows->OpenWindow("HostileTest", "good", good);
  goodPart.Start();
  ASSERT_EQ(hostile::SendText(*windows, target, goodWindow, 1, ""), 0u);

  constexpr int kUploads = 5;
  for (int i = 0; i < kUploads; ++i) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "0066%02X", 0x60 + i);
    ASSERT_EQ(rv22t::testing::Ctl(dir, controlPath, {"upload", hex}).status, 0);
    ASSERT_TRUE(Eventually([&] { return good.Uploads().size() == static_cast<std::size_t>(i + 1); }, 60000))
        << "upload " << i + 1 << "\n" << bridge->Errors();
  }
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08x", stoppedWindow);
  const std::size_t timeOuts =
      Occurrences(bridge->Errors(), "windows: window " + std::string(hex) + " did not answer within");
  EXPECT_GE(timeOuts, 1u);
  EXPECT_LE(timeOuts, 2u);  // two only if the retry fell due on a very slow machine
  // Let go, it handles what reached it meanwhile: no more than those attempts.
  ASSERT_TRUE(stopped.Signal(SIGCONT));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_LE(Occurrences(stopped.Output(), " code=18 "), timeOuts) << stopped.Output();
  EXPECT_TRUE(bridge->Running()) << bridge->Errors();
  goodPart.Stop();
  goodPart.windows->DestroyWindow(goodWindow);
}

}  // namespace
