// The power and device watch on its real window: the system's broadcasts
// sent to it as Windows sends them.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/power_watch.h"
#include "platform/win32/win32_api.h"

#include <dbt.h>

namespace hestara::win32_tests {
namespace {

// The watch's window of this process (the class is every watch's).
HWND WatchWindow() {
  HWND window = nullptr;
  while ((window = FindWindowExA(nullptr, window, "HestaraPowerWatch", nullptr)) != nullptr) {
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    if (process == GetCurrentProcessId()) return window;
  }
  return nullptr;
}

// A device interface's record as the system hands it over, with its path.
std::vector<std::uint8_t> DeviceRecord(const std::string& path, DWORD type = DBT_DEVTYP_DEVICEINTERFACE) {
  std::vector<std::uint8_t> bytes(sizeof(DEV_BROADCAST_DEVICEINTERFACE_A) + path.size(), 0);
  auto* record = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_A*>(bytes.data());
  record->dbcc_size = static_cast<DWORD>(bytes.size());
  record->dbcc_devicetype = type;
  std::memcpy(record->dbcc_name, path.data(), path.size());
  return bytes;
}

TEST(Win32PowerWatchTest, SleepWakeAndUsbDevicesReachTheCallbacksOnceEach) {
  std::mutex mutex;
  std::vector<std::string> events;
  auto record = [&](std::string line) {
    std::lock_guard<std::mutex> lock(mutex);
    events.push_back(std::move(line));
  };
  platform::PowerWatchCallbacks callbacks;
  callbacks.onSuspend = [&] { record("suspend"); };
  callbacks.onResume = [&] { record("resume"); };
  callbacks.onDeviceChange = [&](bool arrival, const std::string& maker) {
    record(std::string(arrival ? "arrival" : "removal") + " [" + maker + "]");
  };
  callbacks.trace = [&](std::string_view line) { record("trace " + std::string(line)); };
  auto watch = platform::StartPowerWatch(callbacks);
  ASSERT_NE(watch, nullptr);
  HWND window = WatchWindow();
  ASSERT_NE(window, nullptr);

  // Each send returns once the watch has handled it: the system sleeps only then.
  SendMessageA(window, WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, 0);  // no suspend before it: nothing
  SendMessageA(window, WM_POWERBROADCAST, PBT_APMSUSPEND, 0);
  SendMessageA(window, WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, 0);
  SendMessageA(window, WM_POWERBROADCAST, PBT_APMRESUMESUSPEND, 0);  // the same resume, a user being there
  SendMessageA(window, WM_POWERBROADCAST, PBT_APMPOWERSTATUSCHANGE, 0);

  // A device that the system cannot describe has no maker; other events and
  // records that are not a device interface's (or too short) are not reported.
  auto device = DeviceRecord("\\\\?\\USB#VID_0000&PID_0000#test#{a5dcbf10-6530-11d2-901f-00c04fb951ed}");
  auto volume = DeviceRecord("", DBT_DEVTYP_VOLUME);
  DEV_BROADCAST_HDR shortRecord{sizeof(DEV_BROADCAST_HDR), DBT_DEVTYP_DEVICEINTERFACE, 0};
  SendMessageA(window, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM>(device.data()));
  SendMessageA(window, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM>(volume.data()));
  SendMessageA(window, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM>(&shortRecord));
  SendMessageA(window, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, 0);
  SendMessageA(window, WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0);
  SendMessageA(window, WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE, reinterpret_cast<LPARAM>(device.data()));

  watch.reset();  // stops the thread
  EXPECT_FALSE(IsWindow(window));
  std::vector<std::string> reported;
  for (const auto& line : events) {
    if (line.rfind("trace ", 0) != 0) reported.push_back(line);
  }
  const std::vector<std::string> expected{"suspend", "resume", "arrival []", "removal []"};
  EXPECT_EQ(reported, expected);
}

}  // namespace
}  // namespace hestara::win32_tests
