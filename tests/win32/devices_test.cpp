// The driver devices on Windows: named pipes served by a driver, opened by
// the device's name, with the frames of docs/driver.md.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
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

TEST(Win32DevicesTest, ADeviceServedOnItsPipeAnswersItsHandlesAndHearsThemClose) {
  platform::DeviceOptions options;
  // The process id keeps the pipe names of two test runs at the same time apart.
  options.location = "hestara tests " + std::to_string(GetCurrentProcessId());
  std::vector<std::string> traces;
  std::mutex traceMutex;
  // The host may trace from a thread of its own, hence the lock. The list and its mutex are
  // declared before the host, so they outlive it.
  options.trace = [&](std::string_view line) {
    std::lock_guard<std::mutex> lock(traceMutex);
    traces.emplace_back(line);
  };
  // Declared before the host, which keeps calling it until the host is destroyed.
  ReversingDriver driver;
  std::string error;
  auto host = platform::ServeDevice(options, "\\\\.\\RIDEVADI.VXD", driver, &error);
  ASSERT_NE(host, nullptr) << error;
  EXPECT_EQ(host->Path(), "\\\\.\\pipe\\" + options.location + ".RIDEVADI.VXD");
  // A second driver of the same device is refused; other names are not devices.
  ReversingDriver second;
  EXPECT_EQ(platform::ServeDevice(options, "\\\\.\\RIDEVADI.VXD", second, &error), nullptr);
  EXPECT_NE(error.find("served already"), std::string::npos) << error;
  EXPECT_EQ(platform::ServeDevice(options, "\\\\.\\a\\b", second, &error), nullptr);

  auto devices = platform::MakeDevices(options);
  EXPECT_EQ(devices->OpenDevice("\\\\.\\VIRODAREZ"), 0u);  // nobody serves it
  const auto a = devices->OpenDevice("\\\\.\\RIDEVADI.VXD");
  const auto b = devices->OpenDevice("\\\\.\\RIDEVADI.VXD");
  ASSERT_NE(a, 0u);
  ASSERT_NE(b, 0u);
  const std::vector<std::uint8_t> input{1, 2, 3, 4, 5};
  // Shorter than the input on purpose, and filled with 0xEE so that a byte left unwritten shows
  // up.
  std::vector<std::uint8_t> output(3, 0xEE);
  auto result = devices->DeviceControl(a, 1, input, output);
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.returned, 3u);
  EXPECT_EQ(output, (std::vector<std::uint8_t>{5, 4, 3}));
  EXPECT_FALSE(devices->DeviceControl(b, 2, input, output).ok);  // refused, the handle stays good
  std::vector<std::uint8_t> tooBig(platform::kMaxDeviceInput + 1, 7);
  EXPECT_FALSE(devices->DeviceControl(b, 1, tooBig, output).ok);  // above the limit: never sent
  // The same handle must still work after a refused code and an oversized input.
  EXPECT_TRUE(devices->DeviceControl(b, 1, input, output).ok);
  EXPECT_FALSE(devices->DeviceControl(12345, 1, input, output).ok);  // no such handle

  devices->CloseDevice(a);
  // The driver hears of the close some time after CloseDevice returns. Three events are the two
  // opens and the close of a; going on sooner could mix that close with those of the host's end.
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> lock(driver.mutex);
    return driver.events.size() == 3;
  }));
  EXPECT_FALSE(devices->DeviceControl(a, 1, input, output).ok);
  EXPECT_TRUE(devices->DeviceControl(b, 1, input, output).ok);
  // From here on no driver call is expected, so events is read below without the lock.
  host.reset();  // the driver ends: its handles close, the device is gone
  // Each handle opened once and closed once: the closed one first.
  std::vector<std::string> events = driver.events;
  ASSERT_EQ(events.size(), 4u);
  // The two opens may be recorded in either order, so just these two are sorted. A close among
  // them would still fail the checks.
  std::sort(events.begin(), events.begin() + 2);
  EXPECT_EQ(events[0], "open 1");
  EXPECT_EQ(events[1], "open 2");
  // Client numbers need not follow the order in which a and b were opened, so either number may be
  // the one closed first.
  EXPECT_TRUE((events[2] == "close 1" && events[3] == "close 2") || (events[2] == "close 2" && events[3] == "close 1"))
      << events[2] << ", " << events[3];
  // The client still holds b, but with the host gone the call must fail instead of waiting for an
  // answer.
  EXPECT_FALSE(devices->DeviceControl(b, 1, input, output).ok);
  EXPECT_EQ(devices->OpenDevice("\\\\.\\RIDEVADI.VXD"), 0u);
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

TEST(Win32DevicesTest, ACallOfTheLargestSizeGoesThroughWhole) {
  platform::DeviceOptions options;
  options.location = "hestara tests big " + std::to_string(GetCurrentProcessId());
  ReversingDriver driver;
  std::string error;
  auto host = platform::ServeDevice(options, "\\\\.\\RIDEVADI.VXD", driver, &error);
  ASSERT_NE(host, nullptr) << error;
  auto devices = platform::MakeDevices(options);
  const auto b = devices->OpenDevice("\\\\.\\RIDEVADI.VXD");
  ASSERT_NE(b, 0u);
  std::vector<std::uint8_t> big(platform::kMaxDeviceInput, 7);
  // Starts as zeros, so a tail lost on the way would differ from the sevens sent.
  std::vector<std::uint8_t> bigOut(platform::kMaxDeviceOutput, 0);
  const auto result = devices->DeviceControl(b, 1, big, bigOut);
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.returned, platform::kMaxDeviceInput);
  // Comparing whole vectors also compares their sizes, so this needs the input and output limits
  // to be equal. Equal bytes hide the reversal; the first test covers that.
  EXPECT_EQ(bigOut, big);
}


}  // namespace
}  // namespace hestara::win32_tests
