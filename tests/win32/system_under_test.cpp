// The contract suites' system: Windows (under Wine in the suite). Devices
// are pipes named after a location of the test's own, settings a registry
// key of the test's own below the tests' key, windows those of the
// session's desktop, files a directory below the temporary directory.
#include <atomic>
#include <filesystem>
#include <string>

#include "platform/win32/win32_api.h"
#include "platform/win32/win32_periodic_timer.h"
#include "tests/platform/contract/system_under_test.h"

namespace hestara::platform_contract {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTestsKey = "Software\\Zorv\\Hestara tests\\contract ";
constexpr std::string_view kCurrentUser = "HKEY_CURRENT_USER\\";

std::string UniqueName() {
  static std::atomic<unsigned> next{0};
  return std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++next);
}

}  // namespace

TimerUnderTest MakeTimer() {
  auto timer = std::make_unique<platform::win32::Win32PeriodicTimer>();
  auto* win32 = timer.get();
  return {std::move(timer), [win32] { return win32->FineResolutionCount(); }, {}};
}

Place::Place(PlaceKind kind) : kind_(kind) {
  switch (kind_) {
    case PlaceKind::kDevices:
      location_ = "hestara contract " + UniqueName();
      break;
    case PlaceKind::kSettings:
      location_ = std::string(kCurrentUser) + kTestsKey + UniqueName();
      break;
    case PlaceKind::kWindows:
      break;  // the desktop of the session
    case PlaceKind::kFiles: {
      char temp[MAX_PATH + 1] = {};
      GetTempPathA(sizeof temp, temp);
      const fs::path dir = fs::path(temp) / ("hestara-contract-" + UniqueName());
      std::error_code ignored;
      fs::create_directories(dir, ignored);
      location_ = dir.string();
      break;
    }
  }
}

Place::~Place() {
  if (kind_ == PlaceKind::kSettings) {
    RegDeleteTreeA(HKEY_CURRENT_USER, location_.substr(kCurrentUser.size()).c_str());
  } else if (kind_ == PlaceKind::kFiles && !location_.empty()) {
    std::error_code ignored;
    fs::remove_all(location_, ignored);
  }
}

std::string Place::File(std::string_view name) const { return (fs::path(location_) / name).string(); }

std::string DevicePathAt(const std::string& location, std::string_view deviceName) {
  std::string_view name = deviceName;
  if (const auto slash = name.find_last_of('\\'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  return "\\\\.\\pipe\\" + location + "." + std::string(name);
}

}  // namespace hestara::platform_contract
