// The devices' contract (platform/devices.h), the same cases on every
// system: opens, calls and closes reach the driver per handle; what is
// refused and what a refusal leaves working; the largest call; a driver that
// does not answer; names that are no device's.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform_factory.h"
#include "tests/fakes/wait.h"
#include "tests/platform/contract/system_under_test.h"

namespace hestara::platform_contract {
namespace {

using hestara::fakes::WaitFor;
using platform::DeviceClient;
using platform::DeviceControlResult;
using platform::DeviceHandle;
using Bytes = std::vector<std::uint8_t>;

constexpr std::string_view kDevice = "\\\\.\\RIDEVADI.VXD";

// Answers code 1 with its input reversed, refuses code 2 (and every other),
// and holds code 9 until released.
class ReversingDriver : public platform::IDeviceDriver {
 public:
  void OnOpen(DeviceClient client) override {
    std::lock_guard lock(mutex);
    opened.push_back(client);
  }
  DeviceControlResult OnControl(DeviceClient client, std::uint32_t code, std::span<const std::uint8_t> input,
                                std::span<std::uint8_t> output) override {
    {
      std::lock_guard lock(mutex);
      calls.push_back(client);
    }
    if (code == 9) {
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return {true, 0};
    }
    if (code != 1) return {};
    const std::size_t n = std::min(input.size(), output.size());
    for (std::size_t i = 0; i < n; ++i) output[i] = input[input.size() - 1 - i];
    return {true, static_cast<std::uint32_t>(n)};
  }
  void OnClose(DeviceClient client) override {
    std::lock_guard lock(mutex);
    closed.push_back(client);
  }
  std::size_t Closed() {
    std::lock_guard lock(mutex);
    return closed.size();
  }
  std::mutex mutex;
  std::vector<DeviceClient> opened, calls, closed;
  std::atomic<bool> release{false};
};

class DevicesContract : public ::testing::Test {
 protected:
  DevicesContract() {
    options_.location = place_.Location();
    options_.trace = [this](std::string_view line) {
      std::lock_guard lock(traceMutex_);
      traces_.emplace_back(line);
    };
  }
  bool Traced(const std::string& part) {
    std::lock_guard lock(traceMutex_);
    return std::any_of(traces_.begin(), traces_.end(),
                       [&](const std::string& t) { return t.find(part) != std::string::npos; });
  }

  Place place_{PlaceKind::kDevices};
  platform::DeviceOptions options_;
  std::mutex traceMutex_;
  std::vector<std::string> traces_;
};

TEST_F(DevicesContract, OpenCallAndCloseReachTheDriverPerHandle) {
  ReversingDriver driver;
  std::string error;
  auto host = platform::ServeDevice(options_, kDevice, driver, &error);
  ASSERT_TRUE(host) << error;
  EXPECT_EQ(host->Path(), DevicePathAt(place_.Location(), kDevice));

  auto devices = platform::MakeDevices(options_);
  const DeviceHandle a = devices->OpenDevice(kDevice);
  const DeviceHandle b = devices->OpenDevice(kDevice);
  ASSERT_NE(a, 0u);
  ASSERT_NE(b, 0u);
  EXPECT_NE(a, b);

  const Bytes in = {1, 2, 3, 4, 5};
  Bytes out(3, 0xEE);
  const auto r = devices->DeviceControl(a, 1, in, out);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.returned, 3u);  // never more than the caller's buffer holds
  EXPECT_EQ(out, (Bytes{5, 4, 3}));
  EXPECT_FALSE(devices->DeviceControl(b, 2, in, out).ok);  // refused by the driver
  EXPECT_TRUE(devices->DeviceControl(b, 1, {}, {}).ok);    // the handle lives on after a refusal
  const Bytes tooBig(platform::kMaxDeviceInput + 1, 7);
  EXPECT_FALSE(devices->DeviceControl(b, 1, tooBig, out).ok);  // above the limit: never sent
  EXPECT_TRUE(devices->DeviceControl(b, 1, in, out).ok);
  EXPECT_FALSE(devices->DeviceControl(a + b + 12345, 1, in, out).ok);  // no such handle

  devices->CloseDevice(a);
  ASSERT_TRUE(WaitFor([&] { return driver.Closed() == 1; }));
  {
    std::lock_guard lock(driver.mutex);
    ASSERT_EQ(driver.opened.size(), 2u);
    EXPECT_EQ(driver.closed[0], driver.calls[0]);  // the handle of the first call is the one closed
  }
  EXPECT_FALSE(devices->DeviceControl(a, 1, in, out).ok);  // a closed handle is unknown
  EXPECT_TRUE(devices->DeviceControl(b, 1, in, out).ok);
  devices->CloseDevice(b);
  ASSERT_TRUE(WaitFor([&] { return driver.Closed() == 2; }));
  {
    std::lock_guard lock(driver.mutex);
    std::vector<DeviceClient> opened = driver.opened, closed = driver.closed;
    std::sort(opened.begin(), opened.end());
    std::sort(closed.begin(), closed.end());
    EXPECT_EQ(opened, closed);  // each handle opened once and closed once
  }
  host.reset();  // the device is gone with its driver
  EXPECT_EQ(devices->OpenDevice(kDevice), 0u);
}

TEST_F(DevicesContract, WhenTheDriverEndsItsHandlesCloseAndFail) {
  ReversingDriver driver;
  std::string error;
  auto host = platform::ServeDevice(options_, kDevice, driver, &error);
  ASSERT_TRUE(host) << error;
  auto devices = platform::MakeDevices(options_);
  const DeviceHandle h = devices->OpenDevice(kDevice);
  ASSERT_NE(h, 0u);
  ASSERT_TRUE(devices->DeviceControl(h, 1, {}, {}).ok);
  host.reset();
  EXPECT_EQ(driver.Closed(), 1u);  // the driver heard the handle go before its host was gone
  EXPECT_FALSE(devices->DeviceControl(h, 1, {}, {}).ok);
  devices->CloseDevice(h);
}

TEST_F(DevicesContract, ADeviceServedAlreadyNobodyServesOrBadlyNamedIsRefused) {
  ReversingDriver driver, second;
  std::string error;
  auto devices = platform::MakeDevices(options_);
  EXPECT_EQ(devices->OpenDevice("\\\\.\\VIRODAREZ"), 0u);  // nobody serves it
  auto host = platform::ServeDevice(options_, kDevice, driver, &error);
  ASSERT_TRUE(host) << error;
  error.clear();
  EXPECT_EQ(platform::ServeDevice(options_, kDevice, second, &error), nullptr);
  EXPECT_NE(error, "");
  const DeviceHandle h = devices->OpenDevice(kDevice);
  ASSERT_NE(h, 0u);
  EXPECT_TRUE(devices->DeviceControl(h, 1, {}, {}).ok);  // the first driver still serves it

  struct Name {
    std::string_view name;
    bool device;
  } names[] = {
      {kDevice, true},           {"\\\\.\\VIRODAREZ", true}, {"\\\\.\\a\\b", false},
      {"\\\\.\\..\\x", false},   {"a/b", false},             {"..", false},
      {"\\\\.\\a/b", false},     {"", false},
  };
  for (const auto& n : names) {
    EXPECT_EQ(platform::IsDeviceName(n.name), n.device) << n.name;
    if (!n.device) {
      error.clear();
      EXPECT_EQ(platform::ServeDevice(options_, n.name, second, &error), nullptr) << n.name;
      EXPECT_EQ(devices->OpenDevice(n.name), 0u) << n.name;
    }
  }
  std::lock_guard lock(second.mutex);
  EXPECT_TRUE(second.opened.empty());
}

TEST_F(DevicesContract, ACallOfTheLargestSizeGoesThroughWhole) {
  ReversingDriver driver;
  std::string error;
  auto host = platform::ServeDevice(options_, kDevice, driver, &error);
  ASSERT_TRUE(host) << error;
  auto devices = platform::MakeDevices(options_);
  const DeviceHandle h = devices->OpenDevice(kDevice);
  ASSERT_NE(h, 0u);
  Bytes big(platform::kMaxDeviceInput);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7);
  Bytes bigOut(platform::kMaxDeviceOutput, 0);
  const auto result = devices->DeviceControl(h, 1, big, bigOut);
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.returned, platform::kMaxDeviceInput);
  std::reverse(big.begin(), big.end());
  EXPECT_EQ(bigOut, big);
  Bytes tooMuchRoom(platform::kMaxDeviceOutput + 1, 0);
  EXPECT_FALSE(devices->DeviceControl(h, 1, {}, tooMuchRoom).ok);  // above the output limit
}

TEST_F(DevicesContract, AHungDriverFailsTheCallWithinTheTimeOutAndBreaksOnlyThatHandle) {
  options_.callTimeoutMs = 1500;
  ReversingDriver driver;
  std::string error;
  auto host = platform::ServeDevice(options_, kDevice, driver, &error);
  ASSERT_TRUE(host) << error;
  auto devices = platform::MakeDevices(options_);
  const DeviceHandle h = devices->OpenDevice(kDevice);
  ASSERT_NE(h, 0u);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(devices->DeviceControl(h, 9, {}, {}).ok);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1400));
  EXPECT_TRUE(Traced("did not answer within 1500 ms"));
  driver.release = true;
  EXPECT_FALSE(devices->DeviceControl(h, 1, {}, {}).ok);  // out of step: the handle is broken
  const DeviceHandle fresh = devices->OpenDevice(kDevice);
  ASSERT_NE(fresh, 0u);
  EXPECT_TRUE(devices->DeviceControl(fresh, 1, {}, {}).ok);
}

}  // namespace
}  // namespace hestara::platform_contract
