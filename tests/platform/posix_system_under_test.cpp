// The contract suites' system: POSIX. Places are directories below the
// temporary directory, private to the user.
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "platform/posix/posix_periodic_timer.h"
#include "tests/platform/contract/system_under_test.h"

namespace hestara::platform_contract {

namespace fs = std::filesystem;

TimerUnderTest MakeTimer() {
  auto timer = std::make_unique<platform::posix::PosixPeriodicTimer>();
  auto* posix = timer.get();
  return {std::move(timer), [posix] { return posix->FineResolutionCount(); },
          [posix] { return posix->RunningTimers(); }};
}

Place::Place(PlaceKind kind) : kind_(kind) {
  std::string templ = (fs::temp_directory_path() / "hestara-contract-XXXXXX").string();
  if (::mkdtemp(templ.data()) == nullptr) return;
  switch (kind_) {
    case PlaceKind::kDevices:  // the devices' directory is made by their host
      location_ = templ + "/devices";
      break;
    case PlaceKind::kSettings:
      location_ = templ + "/settings.reg";
      break;
    case PlaceKind::kWindows:
      location_ = templ + "/windows";
      break;
    case PlaceKind::kFiles:
      location_ = templ;
      break;
  }
}

Place::~Place() {
  if (location_.empty()) return;
  std::error_code ignored;
  fs::remove_all(kind_ == PlaceKind::kFiles ? fs::path(location_) : fs::path(location_).parent_path(), ignored);
}

std::string Place::File(std::string_view name) const { return (fs::path(location_) / name).string(); }

std::string DevicePathAt(const std::string& location, std::string_view deviceName) {
  std::string_view file = deviceName;
  if (const auto slash = file.find_last_of('\\'); slash != std::string_view::npos) file.remove_prefix(slash + 1);
  return (fs::path(location) / file).string();
}

}  // namespace hestara::platform_contract
