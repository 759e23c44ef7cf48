// The serving side of a device under users that do not read and at the
// descriptor limit: no handle holds up another, and at the limit new opens
// are refused at once while the driver stays idle and keeps descriptors for
// the rest of its program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/device_wire.h"
#include "platform/platform_factory.h"
#include "platform/posix/posix_devices.h"
#include "platform/posix/endpoint.h"
#include "tests/fakes/wait.h"

namespace fs = std::filesystem;
namespace dw = hestara::platform::posix::device_wire;
namespace ep = hestara::platform::posix::endpoint;
using namespace hestara::platform;
using Bytes = std::vector<std::uint8_t>;
using hestara::fakes::WaitFor;

namespace {

constexpr const char* kSettingsKey = "Software\\Zorv\\Hestara(TM)";

// Code 1 echoes its input into the output, as far as both go.
class EchoDriver : public IDeviceDriver {
 public:
  void OnOpen(DeviceClient) override { ++opened; }
  DeviceControlResult OnControl(DeviceClient, std::uint32_t code, std::span<const std::uint8_t> in,
                                std::span<std::uint8_t> out) override {
    if (code != 1) return {};
    const std::size_t n = std::min(in.size(), out.size());
    std::copy_n(in.begin(), n, out.begin());
    return {true, static_cast<std::uint32_t>(n)};
  }
  void OnClose(DeviceClient) override { ++closed; }
  std::atomic<int> opened{0}, closed{0};
};

class DeviceHostLimitsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    dir_ = fs::temp_directory_path() / ("hestara-devlim-" + std::to_string(rd()));
    options_.deviceDir = dir_.string();
    options_.callTimeoutMs = 3000;
    options_.trace = [this](std::string_view line) {
      std::lock_guard lock(traceMu_);
      traces_.emplace_back(line);
    };
    std::string error;
    host_ = ServePosixDevice(options_, "RIDEVADI.VXD", driver_, &error);
    ASSERT_TRUE(host_) << error;
    devices_ = CreatePosixDevices(options_);
  }
  void TearDown() override {
    devices_.reset();
    host_.reset();
    fs::remove_all(dir_);
  }
  int Traced(const std::string& part) {
    std::lock_guard lock(traceMu_);
    return static_cast<int>(std::count_if(traces_.begin(), traces_.end(),
                                          [&](const std::string& t) { return t.find(part) != std::string::npos; }));
  }

  fs::path dir_;
  PosixDeviceOptions options_;
  std::mutex traceMu_;
  std::vector<std::string> traces_;
  EchoDriver driver_;
  std::unique_ptr<IDeviceHost> host_;
  std::unique_ptr<IDevices> devices_;
};

// Sends calls with the largest answers and never reads one, until the
// driver closes the connection (or the bound has passed).
void SendWithoutReading(const std::string& path, std::atomic<bool>& closedByDriver) {
  ep::Fd fd;
  if (ep::Connect(path, &fd, nullptr) != ep::ConnectStatus::kOk) return;
  const Bytes call = dw::EncodeControl(1, Bytes(kMaxDeviceInput, 0x5A), kMaxDeviceOutput);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::size_t at = 0;
  while (std::chrono::steady_clock::now() < until) {
    const ssize_t n = ::send(fd.get(), call.data() + at, call.size() - at, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      at = (at + static_cast<std::size_t>(n)) % call.size();
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      closedByDriver = true;  // EPIPE, ECONNRESET: the driver has closed it
      return;
    }
    pollfd p{fd.get(), POLLOUT, 0};
    ::poll(&p, 1, 100);
    if (p.revents & (POLLHUP | POLLERR)) {
      closedByDriver = true;
      return;
    }
  }
}

TEST_F(DeviceHostLimitsTest, HandlesThatDoNotReadTheirAnswersHoldUpNoOtherHandleAndAreClosed) {
  constexpr int kStuck = 10;
  // The good handle's calls fail when not answered within 900 ms, less than
  // a driver that waited for a user to read would hold it up.
  PosixDeviceOptions quick = options_;
  quick.callTimeoutMs = 900;
  auto devices = CreatePosixDevices(quick);
  const DeviceHandle good = devices->OpenDevice("RIDEVADI.VXD");
  ASSERT_NE(good, 0u);
  std::vector<std::jthread> stuck;  // joined however the test ends
  std::atomic<bool> closed[kStuck] = {};
  for (int i = 0; i < kStuck; ++i) stuck.emplace_back(SendWithoutReading, host_->Path(), std::ref(closed[i]));
  auto allClosed = [&] { return std::all_of(std::begin(closed), std::end(closed), [](auto& c) { return c.load(); }); };

  // Every call of the good handle is answered in time while the ten handles
  // give the driver answers they never take, until the driver has closed them.
  const Bytes in = {1, 2, 3};
  std::chrono::steady_clock::duration slowest{};
  int calls = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while ((calls < 20 || !allClosed()) && std::chrono::steady_clock::now() < until) {
    std::uint8_t out[3] = {};
    const auto start = std::chrono::steady_clock::now();
    const auto r = devices->DeviceControl(good, 1, in, out);
    slowest = std::max(slowest, std::chrono::steady_clock::now() - start);
    ASSERT_TRUE(r.ok) << "call " << calls;
    ASSERT_EQ(Bytes(out, out + 3), in);
    ++calls;
  }
  std::printf("%d calls beside %d handles that do not read; the slowest answered in %lld ms\n", calls, kStuck,
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(slowest).count()));
  for (auto& t : stuck) t.join();
  EXPECT_TRUE(allClosed());
  EXPECT_TRUE(WaitFor([&] { return driver_.closed == kStuck; }));
  EXPECT_EQ(Traced("does not take its answers"), kStuck);
  EXPECT_TRUE(devices->DeviceControl(good, 1, in, {}).ok);  // the good handle lives on
}

// The soft descriptor limit of this process lowered for a test, and set back.
class LowDescriptorLimit {
 public:
  explicit LowDescriptorLimit(rlim_t soft) {
    ::getrlimit(RLIMIT_NOFILE, &was_);
    rlimit low = was_;
    low.rlim_cur = soft;
    ok_ = ::setrlimit(RLIMIT_NOFILE, &low) == 0;
  }
  ~LowDescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &was_); }
  bool ok() const { return ok_; }
  const rlimit& was() const { return was_; }

 private:
  rlimit was_{};
  bool ok_ = false;
};

double CpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The CPU time this process (the driver's serving thread, while the test
// sleeps) takes over two seconds.
double CpuOverTwoSeconds() {
  const double before = CpuSeconds();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  return CpuSeconds() - before;
}

// Another process of the user that holds `count` connections to the device
// open without a word, until it is ended. Only calls that are safe after
// fork() run in it.
class IdleHandles {
 public:
  IdleHandles(const std::string& path, int count, const rlimit& limit) {
    // The pipe's ends are closed only at the end: a descriptor freed
    // meanwhile would let the driver serve one more.
    int ready[2];
    if (::pipe(ready) != 0) return;
    ready_[0].reset(ready[0]);
    ready_[1].reset(ready[1]);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setrlimit(RLIMIT_NOFILE, &limit);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      const std::size_t n = std::min(path.size(), sizeof(addr.sun_path) - 1);
      for (std::size_t i = 0; i < n; ++i) addr.sun_path[i] = path[i];
      for (int i = 0; i < count; ++i) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd >= 0) ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr));
      }
      const char byte = 1;
      [[maybe_unused]] const ssize_t w = ::write(ready[1], &byte, 1);
      for (;;) ::pause();
    }
    pollfd p{ready[0], POLLIN, 0};
    char byte = 0;
    connected_ = pid_ > 0 && ::poll(&p, 1, 20000) == 1 && ::read(ready[0], &byte, 1) == 1;
  }
  ~IdleHandles() { End(); }
  bool ready() const { return connected_; }
  void End() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    ready_[0].reset();
    ready_[1].reset();
  }

 private:
  pid_t pid_ = -1;
  ep::Fd ready_[2];
  bool connected_ = false;
};

TEST_F(DeviceHostLimitsTest, AtTheLimitANewOpenIsRefusedAtOnceAndDescriptorsStayForTheDriversOwnWork) {
  const std::string settingsPath = (dir_ / "settings.reg").string();
  ASSERT_TRUE(MakeSettingsStore(settingsPath)->SetString(kSettingsKey, "Interface", "RV20T"));
  const DeviceHandle before = devices_->OpenDevice("RIDEVADI.VXD");
  ASSERT_NE(before, 0u);

  LowDescriptorLimit limit(64);
  ASSERT_TRUE(limit.ok());
  IdleHandles idle(host_->Path(), 200, limit.was());
  ASSERT_TRUE(idle.ready());
  // The driver takes what it can serve (and refuses the rest).
  int served = -1;
  ASSERT_TRUE(WaitFor([&] {
    const int now = driver_.opened;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return std::exchange(served, now) == now;
  }));

  // A new open is refused at once, and says why.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(devices_->OpenDevice("RIDEVADI.VXD"), 0u);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  EXPECT_EQ(Traced("refused the open"), 1);
  // The driver idles meanwhile, and what it holds is still served.
  const double cpu = CpuOverTwoSeconds();
  std::printf("at the limit: %d handles served, the refused open answered in %lld ms, %.3f s CPU over 2 s\n",
              served, static_cast<long long>(took.count()), cpu);
  EXPECT_LT(cpu, 0.5);
  EXPECT_TRUE(devices_->DeviceControl(before, 1, {}, {}).ok);
  // The rest of the program still has descriptors: the settings read, a
  // socket made (as for a notification).
  auto settings = MakeSettingsStore(settingsPath);
  EXPECT_EQ(settings->GetString(kSettingsKey, "Interface").value_or("unreadable"), "RV20T");
  EXPECT_FALSE(settings->Unreadable());
  ep::Fd post(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  EXPECT_TRUE(post);
  EXPECT_EQ(Traced("at the descriptor limit"), 1);  // said once

  idle.End();  // the idle handles go: opens are served again
  ASSERT_TRUE(WaitFor([&] { return driver_.closed >= served - 1; }));
  const DeviceHandle after = devices_->OpenDevice("RIDEVADI.VXD");
  EXPECT_NE(after, 0u);
  EXPECT_TRUE(devices_->DeviceControl(after, 1, {}, {}).ok);
  EXPECT_EQ(Traced("descriptors are free again"), 1);
}

TEST_F(DeviceHostLimitsTest, WithNoDescriptorLeftTheDriverRefusesWhatKnocksAndBacksOff) {
#if defined(__SANITIZE_ADDRESS__)
  // The undefined-behaviour sanitizer checks a virtual call's object through a pipe of its own
  // the first time it meets its type: with no descriptor left in the process (the driver's
  // host runs in it) it reports every such object as broken. The case runs in the other builds.
  GTEST_SKIP() << "the sanitizers' runtime needs descriptors of its own";
#endif
  LowDescriptorLimit limit(64);
  ASSERT_TRUE(limit.ok());
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", host_->Path().c_str());
  // A user's socket made first; then this process takes every descriptor.
  ep::Fd knock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_TRUE(knock);
  std::vector<ep::Fd> taken;
  for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken.emplace_back(fd);
  ASSERT_EQ(errno, EMFILE);

  ASSERT_EQ(::connect(knock.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)), 0);
  const Bytes open = dw::EncodeOpen();
  // The driver refuses whoever knocks without reading: it may have answered and closed before
  // the frame goes, which then finds the connection closed; the answer waits to be read either way.
  const ssize_t sent = ::send(knock.get(), open.data(), open.size(), MSG_NOSIGNAL);
  EXPECT_TRUE(sent == static_cast<ssize_t>(open.size()) || errno == EPIPE || errno == ECONNRESET) << sent;
  // It hears at once that it is refused.
  pollfd p{knock.get(), POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 10000), 1);
  std::uint8_t answer[64];
  const ssize_t n = ::recv(knock.get(), answer, sizeof answer, 0);
  ASSERT_EQ(n, 20);
  EXPECT_EQ(Bytes(answer, answer + n), dw::EncodeResult(dw::Status::kRefused, {}));
  const double cpu = CpuOverTwoSeconds();
  std::printf("no descriptor left: %.3f s CPU over 2 s\n", cpu);
  EXPECT_LT(cpu, 0.5);
  EXPECT_EQ(Traced("cannot accept an open: Too many open files"), 1);

  taken.clear();
  const DeviceHandle h = devices_->OpenDevice("RIDEVADI.VXD");
  ASSERT_NE(h, 0u);
  EXPECT_TRUE(devices_->DeviceControl(h, 1, {}, {}).ok);
  EXPECT_EQ(Traced("descriptors are free again"), 1);
}

}  // namespace
