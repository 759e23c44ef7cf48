// The driver devices on Windows: named pipes served by a driver, opened by
// the device's name, with the frames of docs/driver.md (the contract of
// every system is tests/platform/contract/devices_contract.cpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform_factory.h"
#include "platform/win32/win32_api.h"

namespace hestara::win32_tests {
namespace {

// Answers code 1 with the input reversed, refuses every other code.
class ReversingDriver : public platform::IDeviceDriver {
 public:
  // Guards events, which the host's calls append to while the test's thread reads.
  std::mutex mutex;
  std::vector<std::string> events;
  std::size_t Count(const std::string& event) {
    std::lock_guard<std::mutex> lock(mutex);
    return static_cast<std::size_t>(std::count(events.begin(), events.end(), event));
  }
  void OnOpen(platform::DeviceClient client) override { Record("open " + std::to_string(client)); }
  // Copies as many bytes as both buffers allow, taken from the input's end: input 1 2 3 4 5 with
  // room for three gives 5 4 3 and a count of 3.
  platform::DeviceControlResult OnControl(platform::DeviceClient, std::uint32_t code, std::span<const std::uint8_t> input,
                                          std::span<std::uint8_t> output) override {
    // The empty result is the refusal; the caller sees ok as false.
    if (code != 1) return {};
    const std::size_t n = std::min(input.size(), output.size());
    for (std::size_t i = 0; i < n; ++i) output[i] = input[input.size() - 1 - i];
    return {true, static_cast<std::uint32_t>(n)};
  }
  void OnClose(platform::DeviceClient client) override { Record("close " + std::to_string(client)); }

 private:
  void Record(std::string event) {
    std::lock_guard<std::mutex> lock(mutex);
    events.push_back(std::move(event));
  }
};

// The condition is called with no lock held, so it must take the lock for whatever it reads. Count
// does that itself, and a caller already holding the driver's mutex would deadlock on it.
bool WaitUntil(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// What the device is on this system; its opens, calls and closes are the
// contract suite's (tests/platform/contract/devices_contract.cpp).
TEST(Win32DevicesTest, ADeviceIsAPipeOfItsLocationAndASecondDriverIsToldItIsServedAlready) {
  platform::DeviceOptions options;
  options.location = "hestara tests " + std::to_string(GetCurrentProcessId());
  ReversingDriver driver;
  std::string error;
  auto host = platform::ServeDevice(options, "\\\\.\\RIDEVADI.VXD", driver, &error);
  ASSERT_NE(host, nullptr) << error;
  EXPECT_EQ(host->Path(), "\\\\.\\pipe\\" + options.location + ".RIDEVADI.VXD");
  ReversingDriver second;
  EXPECT_EQ(platform::ServeDevice(options, "\\\\.\\RIDEVADI.VXD", second, &error), nullptr);
  EXPECT_NE(error.find("served already"), std::string::npos) << error;
}

TEST(Win32DevicesTest, AFrameThatIsNotOneIsAnsweredAsMalformedAndItsHandleDropped) {
  platform::DeviceOptions options;
  options.location = "hestara tests bad " + std::to_string(GetCurrentProcessId());
  std::vector<std::string> traces;
  std::mutex traceMutex;
  options.trace = [&](std::string_view line) {
    std::lock_guard<std::mutex> lock(traceMutex);
    traces.emplace_back(line);
  };
  ReversingDriver driver;
  std::string error;
  auto host = platform::ServeDevice(options, "\\\\.\\VIRODAREZ", driver, &error);
  ASSERT_NE(host, nullptr) << error;
  // Opens the pipe directly, since the device interface would not send a badly formed frame.
  HANDLE pipe = CreateFileA(host->Path().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
  const char junk[12] = {'X', 'Y', 'Z', '1', 1, 0, 0, 0, 0, 0, 0, 0};  // a wrong magic
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(pipe, junk, sizeof junk, &n, nullptr));
  std::uint8_t answer[32] = {};
  ASSERT_TRUE(ReadFile(pipe, answer, sizeof answer, &n, nullptr));
  ASSERT_EQ(n, 20u);  // header and status 3 (malformed), no bytes
  // The status follows the first twelve bytes of the answer, so its low byte is at index 12.
  EXPECT_EQ(answer[12], 3);
  EXPECT_FALSE(ReadFile(pipe, answer, sizeof answer, &n, nullptr));  // and the handle is gone
  CloseHandle(pipe);
  // The driver must hear the close once, although here it was the host that dropped the client.
  ASSERT_TRUE(WaitUntil([&] { return driver.Count("close 1") == 1; }));
  // Declared last, so it is released before the host is destroyed and a trace line written during
  // that shutdown can still take the mutex.
  std::lock_guard<std::mutex> lock(traceMutex);
  ASSERT_FALSE(traces.empty());
  // Looks at the first line, so anything traced earlier, such as at the open, would fail this.
  EXPECT_NE(traces.front().find("frame dropped"), std::string::npos) << traces.front();
}

// A device of the test's own with its trace lines kept.
struct TracedDevice {
  explicit TracedDevice(const std::string& location) {
    options.location = location + " " + std::to_string(GetCurrentProcessId());
    options.trace = [this](std::string_view line) {
      std::lock_guard<std::mutex> lock(mutex);
      traces.emplace_back(line);
    };
  }
  int Traced(const std::string& part) {
    std::lock_guard<std::mutex> lock(mutex);
    return static_cast<int>(std::count_if(traces.begin(), traces.end(),
                                          [&](const std::string& t) { return t.find(part) != std::string::npos; }));
  }
  platform::DeviceOptions options;
  std::mutex mutex;
  std::vector<std::string> traces;
};

// Sends calls with the largest answers and never reads one, until the
// driver closes the pipe (or the bound has passed).
void SendWithoutReading(const std::string& path, std::atomic<bool>& closedByDriver) {
  HANDLE pipe = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 100 && pipe == INVALID_HANDLE_VALUE; ++attempt) {
    pipe = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE && GetLastError() == ERROR_PIPE_BUSY) WaitNamedPipeA(path.c_str(), 1000);
  }
  if (pipe == INVALID_HANDLE_VALUE) return;
  std::vector<std::uint8_t> call{'H', 'S', 'D', '1', 1, 0, 0, 0};
  const std::uint32_t length = 8 + static_cast<std::uint32_t>(platform::kMaxDeviceInput);
  for (const std::uint32_t v : {length, 1u, static_cast<std::uint32_t>(platform::kMaxDeviceOutput)}) {
    for (int i = 0; i < 4; ++i) call.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  call.resize(call.size() + platform::kMaxDeviceInput, 0x5A);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < until) {
    DWORD n = 0;
    if (!WriteFile(pipe, call.data(), static_cast<DWORD>(call.size()), &n, nullptr)) {
      closedByDriver = true;
      break;
    }
  }
  CloseHandle(pipe);
}

TEST(Win32DevicesTest, HandlesThatDoNotReadTheirAnswersHoldUpNoOtherHandleAndAreClosed) {
  constexpr int kStuck = 10;
  TracedDevice device("hestara tests stuck");
  ReversingDriver driver;
  std::string error;
  auto host = platform::ServeDevice(device.options, "\\\\.\\RIDEVADI.VXD", driver, &error);
  ASSERT_NE(host, nullptr) << error;
  // The good handle's calls fail when not answered within 900 ms, less than
  // a driver that waited for a user to read would hold it up.
  platform::DeviceOptions quick = device.options;
  quick.callTimeoutMs = 900;
  auto devices = platform::MakeDevices(quick);
  const auto good = devices->OpenDevice("\\\\.\\RIDEVADI.VXD");
  ASSERT_NE(good, 0u);
  std::atomic<bool> closed[kStuck] = {};
  auto allClosed = [&] { return std::all_of(std::begin(closed), std::end(closed), [](auto& c) { return c.load(); }); };
  std::vector<std::jthread> stuck;  // joined however the test ends
  for (int i = 0; i < kStuck; ++i) stuck.emplace_back(SendWithoutReading, host->Path(), std::ref(closed[i]));

  const std::vector<std::uint8_t> input{1, 2, 3};
  std::chrono::steady_clock::duration slowest{};
  int calls = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while ((calls < 20 || !allClosed()) && std::chrono::steady_clock::now() < until) {
    std::vector<std::uint8_t> output(3, 0);
    const auto start = std::chrono::steady_clock::now();
    const auto result = devices->DeviceControl(good, 1, input, output);
    slowest = std::max(slowest, std::chrono::steady_clock::now() - start);
    ASSERT_TRUE(result.ok) << "call " << calls;
    ASSERT_EQ(output, (std::vector<std::uint8_t>{3, 2, 1}));
    ++calls;
  }
  std::printf("%d calls beside %d handles that do not read; the slowest answered in %lld ms\n", calls, kStuck,
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(slowest).count()));
  stuck.clear();
  EXPECT_TRUE(allClosed());
  EXPECT_EQ(device.Traced("does not take its answers"), kStuck);
  EXPECT_TRUE(devices->DeviceControl(good, 1, input, {}).ok);  // the good handle lives on
}

TEST(Win32DevicesTest, BeyondTheHandlesItServesTheDriverRefusesAnOpenAtOnce) {
  TracedDevice device("hestara tests full");
  ReversingDriver driver;
  std::string error;
  auto host = platform::ServeDevice(device.options, "\\\\.\\RIDEVADI.VXD", driver, &error);
  ASSERT_NE(host, nullptr) << error;
  auto devices = platform::MakeDevices(device.options);
  std::vector<platform::DeviceHandle> handles;
  platform::DeviceHandle refused = 1;
  for (int i = 0; i < 100 && refused != 0; ++i) {
    refused = devices->OpenDevice("\\\\.\\RIDEVADI.VXD");
    if (refused != 0) handles.push_back(refused);
  }
  ASSERT_EQ(refused, 0u) << handles.size() << " opens, none refused";
  EXPECT_EQ(device.Traced("refused the open"), 1);
  EXPECT_EQ(device.Traced("at the handle limit"), 1);
  EXPECT_GT(handles.size(), 8u);
  // A second refusal is not said again; the handles there are still served.
  EXPECT_EQ(devices->OpenDevice("\\\\.\\RIDEVADI.VXD"), 0u);
  EXPECT_EQ(device.Traced("at the handle limit"), 1);
  const std::vector<std::uint8_t> input{1, 2};
  std::vector<std::uint8_t> output(2, 0);
  EXPECT_TRUE(devices->DeviceControl(handles.front(), 1, input, output).ok);

  devices->CloseDevice(handles.back());  // room for one again
  handles.pop_back();
  ASSERT_TRUE(WaitUntil([&] { return driver.Count("close " + std::to_string(handles.size() + 1)) == 1; }));
  const auto again = devices->OpenDevice("\\\\.\\RIDEVADI.VXD");
  ASSERT_NE(again, 0u);
  EXPECT_TRUE(devices->DeviceControl(again, 1, input, output).ok);
  EXPECT_EQ(device.Traced("free again"), 1);
}

}  // namespace
}  // namespace hestara::win32_tests
