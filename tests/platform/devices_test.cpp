// Devices on POSIX: the device's socket, names, bad frames, a stale socket
// and a served one (the contract of every system is
// tests/platform/contract/devices_contract.cpp).
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/device_wire.h"
#include "platform/posix/posix_devices.h"
#include "platform/posix/endpoint.h"
#include "tests/fakes/wait.h"

namespace fs = std::filesystem;
namespace dw = hestara::platform::posix::device_wire;
using namespace hestara::platform;
using Bytes = std::vector<std::uint8_t>;

namespace {

using hestara::fakes::WaitFor;

// Answers code 1 by echoing its input into the output, refuses code 2, and
// sleeps in code 9 until released.
class EchoDriver : public IDeviceDriver {
 public:
  void OnOpen(DeviceClient c) override {
    std::lock_guard lock(mu);
    opened.push_back(c);
  }
  // Records the call before looking at the code, so refused codes are counted in calls too. That
  // lets a test prove that a bad frame caused no call at all.
  DeviceControlResult OnControl(DeviceClient c, std::uint32_t code, std::span<const std::uint8_t> in,
                                std::span<std::uint8_t> out) override {
    {
      // The lock covers only the push. If it were held through code 9, the sleeping call would
      // block OnOpen, OnClose and every other reader of the vectors.
      std::lock_guard lock(mu);
      calls.push_back(c);
    }
    if (code == 9) {
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return {true, 0};
    }
    // Every code other than 1 and 9 ends here with a default result, not just code 2.
    if (code != 1) return {};
    // The shorter of the two spans sets the length, so the copy never runs past out: 5 input bytes
    // and room for 3 give n = 3. Two empty spans give n = 0 and still count as success.
    const std::size_t n = std::min(in.size(), out.size());
    std::copy(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(n), out.begin());
    return {true, static_cast<std::uint32_t>(n)};
  }
  void OnClose(DeviceClient c) override {
    std::lock_guard lock(mu);
    closed.push_back(c);
  }
  std::size_t Closed() {
    std::lock_guard lock(mu);
    return closed.size();
  }
  // Guards the three vectors below. release is atomic instead, because the wait in OnControl reads
  // it without the lock.
  std::mutex mu;
  std::vector<DeviceClient> opened, calls, closed;
  std::atomic<bool> release{false};
};

// Gives each test its own randomly named directory, so runs side by side do not meet on one
// socket. SetUp only builds the path; a test that needs files there before a device is served
// creates the directory itself.
class DevicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    dir_ = fs::temp_directory_path() / ("hestara-dev-" + std::to_string(rd()));
    options_.deviceDir = dir_.string();
    options_.callTimeoutMs = 1500;
    // Captures the fixture, so whatever holds these options must end before it does. The hosts are
    // locals of the test bodies and meet that.
    options_.trace = [this](std::string_view line) {
      std::lock_guard lock(traceMu_);
      traces_.emplace_back(line);
    };
  }
  // A directory that was never created is no error for remove_all; it just removes nothing.
  void TearDown() override { fs::remove_all(dir_); }
  // Looks for part anywhere in the lines traced so far. False may only mean "not yet", so callers
  // poll it.
  bool Traced(const std::string& part) {
    std::lock_guard lock(traceMu_);
    for (const auto& t : traces_) {
      if (t.find(part) != std::string::npos) return true;
    }
    return false;
  }
  fs::path dir_;
  PosixDeviceOptions options_;
  std::mutex traceMu_;
  std::vector<std::string> traces_;
};

// What the device is on this system; its opens, calls and closes are the
// contract suite's (tests/platform/contract/devices_contract.cpp).
TEST_F(DevicesTest, TheDeviceIsASocketOnlyItsUserReachesRemovedWithItsHost) {
  // Declared before the host and so destroyed after it: the host calls into this object while it
  // serves.
  EchoDriver driver;
  std::string error;
  auto host = ServePosixDevice(options_, "\\\\.\\RIDEVADI.VXD", driver, &error);
  ASSERT_TRUE(host) << error;
  EXPECT_EQ(host->Path(), (dir_ / "RIDEVADI.VXD").string());
  struct stat st {};
  ASSERT_EQ(::stat(host->Path().c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for group and others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  host.reset();
  EXPECT_FALSE(fs::exists(dir_ / "RIDEVADI.VXD"));  // the device is removed
}

TEST_F(DevicesTest, ADeviceNobodyServesCannotBeOpenedAndBadNamesAreRefused) {
  auto devices = CreatePosixDevices(options_);
  EXPECT_EQ(devices->OpenDevice("\\\\.\\VIRODAREZ"), 0u);
  // An empty string is the refusal. Here a separator and a parent step remain after the prefix;
  // the next two cases have no prefix at all.
  EXPECT_EQ(DeviceFileName("\\\\.\\..\\x"), "");
  EXPECT_EQ(DeviceFileName("a/b"), "");
  EXPECT_EQ(DeviceFileName(".."), "");
  EXPECT_EQ(DeviceFileName("\\\\.\\VIRODAREZ"), "VIRODAREZ");
  EchoDriver driver;
  std::string error;
  // Serving must refuse such a name as well, since joined to deviceDir it would put the socket
  // outside that directory.
  EXPECT_FALSE(ServePosixDevice(options_, "../escape", driver, &error));
}

TEST_F(DevicesTest, AStaleSocketIsReplacedAndAServedOneRefused) {
  fs::create_directories(dir_);
  fs::permissions(dir_, fs::perms::owner_all);
  {
    // A socket left by a driver that has ended: bound, then closed.
    const std::string path = (dir_ / "RIDEVADI.VXD").string();
    // bind creates the socket file and close does not remove it, so the path stays behind with
    // nobody listening.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", path.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    ::close(fd);
  }
  EchoDriver first, second;
  std::string error;
  auto host = ServePosixDevice(options_, "RIDEVADI.VXD", first, &error);
  ASSERT_TRUE(host) << error;
  // The first host is still alive here, so this must fail without disturbing its socket; the open
  // and control call below check that.
  auto other = ServePosixDevice(options_, "RIDEVADI.VXD", second, &error);
  EXPECT_FALSE(other);
  EXPECT_NE(error.find("already served by a running driver"), std::string::npos) << error;
  auto devices = CreatePosixDevices(options_);
  const DeviceHandle h = devices->OpenDevice("RIDEVADI.VXD");
  ASSERT_NE(h, 0u);
  EXPECT_TRUE(devices->DeviceControl(h, 1, {}, {}).ok);  // the first driver still serves it

  // Not a socket at all: refused, left alone.
  std::ofstream((dir_ / "VIRODAREZ").string()) << "x";
  EXPECT_FALSE(ServePosixDevice(options_, "VIRODAREZ", second, &error));
  EXPECT_TRUE(fs::exists(dir_ / "VIRODAREZ"));
}

// Raw bytes on a connection, and what comes back until the driver closes it.
Bytes Raw(const std::string& path, const Bytes& bytes) {
  namespace ep = hestara::platform::posix::endpoint;
  ep::Fd fd;
  // An empty answer never equals an encoded result, so a failed connect fails the caller's
  // comparison.
  if (ep::Connect(path, &fd, nullptr) != ep::ConnectStatus::kOk) return {};
  ::send(fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
  Bytes got;
  std::uint8_t buffer[256];
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < end) {
    // Does not block, so the deadline is checked on each round. Zero means the peer has closed; a
    // negative result, whatever the error, is tried again after 1 ms.
    const ssize_t n = ::recv(fd.get(), buffer, sizeof(buffer), MSG_DONTWAIT);
    if (n == 0) break;
    if (n > 0) got.insert(got.end(), buffer, buffer + n);
    else std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return got;
}

TEST_F(DevicesTest, MalformedFramesAreDroppedWithATraceLineAndReachNoDriverCall) {
  EchoDriver driver;
  std::string error;
  auto host = ServePosixDevice(options_, "RIDEVADI.VXD", driver, &error);
  ASSERT_TRUE(host) << error;
  const Bytes malformed = dw::EncodeResult(dw::Status::kMalformed, {});
  // Builds the 12 header bytes, each value lowest byte first. 0x31575348 becomes 48 53 57 31,
  // "HSW1", one letter away from the real "HSD1".
  auto header = [](std::uint32_t magic, std::uint32_t kind, std::uint32_t length) {
    Bytes b;
    for (std::uint32_t v : {magic, kind, length}) {
      for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    return b;
  };
  // The oversized case sends only a header, so the announced length alone must be enough for the
  // refusal. Its 8 stands for the code and the output size, which precede the input.
  struct Case {
    const char* what;
    Bytes bytes;
    const char* trace;
  } cases[] = {
      {"wrong magic", header(0x31575348, 1, 8), "bad magic"},
      {"unknown kind", header(dw::kMagic, 7, 0), "unknown kind 7"},
      {"oversized", header(dw::kMagic, 1, 8 + kMaxDeviceInput + 1), "too large"},
      {"short control", [&] {
         // Four payload bytes hold the code but leave no room for the output size.
         Bytes b = header(dw::kMagic, 1, 4);
         b.insert(b.end(), {1, 0, 0, 0});
         return b;
       }(), "short control frame"},
      {"output too large", [&] {
         // The length is right and the input empty; only the requested output size is wrong, by
         // one.
         Bytes b = header(dw::kMagic, 1, 8);
         for (std::uint32_t v : {1u, static_cast<std::uint32_t>(kMaxDeviceOutput + 1)}) {
           for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
         }
         return b;
       }(), "output size above the limit"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Raw(host->Path(), c.bytes), malformed) << c.what;
    // The client can see the reply and the close before the trace line is stored, hence the wait.
    EXPECT_TRUE(WaitFor([&] { return Traced(c.trace); })) << c.what;
  }
  std::lock_guard lock(driver.mu);
  EXPECT_TRUE(driver.calls.empty());
  EXPECT_EQ(driver.closed.size(), std::size(cases));  // each dropped connection is a closed handle
}

TEST(DeviceWireTest, ControlAndResultFramesAreLittleEndian) {
  const Bytes control = dw::EncodeControl(5, Bytes{0xAA}, 262);
  // Length 9 is 4 bytes of code, 4 of output size and 1 of input. The output size 262 is 0x0106,
  // written as 6, 1, 0, 0.
  EXPECT_EQ(control, (Bytes{'H', 'S', 'D', '1', 1, 0, 0, 0, 9, 0, 0, 0, 5, 0, 0, 0, 6, 1, 0, 0, 0xAA}));
  const Bytes result = dw::EncodeResult(dw::Status::kOk, Bytes{7, 8});
  // Length 10 is 4 bytes of status, 4 of output count and the 2 output bytes.
  EXPECT_EQ(result, (Bytes{'H', 'S', 'D', '1', 0x80, 0, 0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 7, 8}));
  dw::FrameReader r;
  std::size_t used = 0;
  ASSERT_EQ(r.Feed(result, &used), dw::FrameReader::State::kComplete);
  EXPECT_FALSE(dw::DecodeResult(r.kind(), r.payload(), 1));  // more than the buffer asked for
  const auto ok = dw::DecodeResult(r.kind(), r.payload(), 2);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->output, (Bytes{7, 8}));
  // The open frame (no payload) and the refusal of a handle.
  EXPECT_EQ(dw::EncodeOpen(), (Bytes{'H', 'S', 'D', '1', 2, 0, 0, 0, 0, 0, 0, 0}));
  const Bytes refused = dw::EncodeResult(dw::Status::kRefused, {});
  EXPECT_EQ(refused, (Bytes{'H', 'S', 'D', '1', 0x80, 0, 0, 0, 8, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0}));
  dw::FrameReader rr;
  ASSERT_EQ(rr.Feed(refused, &used), dw::FrameReader::State::kComplete);
  const auto no = dw::DecodeResult(rr.kind(), rr.payload(), 0);
  ASSERT_TRUE(no);
  EXPECT_EQ(no->status, dw::Status::kRefused);
  dw::FrameReader open;
  Bytes withPayload = dw::EncodeOpen();
  // Byte 8 is the lowest byte of the length, after 4 of magic and 4 of kind, so the header now
  // announces one payload byte. The reader must refuse it without waiting for that byte.
  withPayload[8] = 1;  // an open frame carries nothing
  EXPECT_EQ(open.Feed(withPayload, &used), dw::FrameReader::State::kBad);
}

}  // namespace
