#pragma once
// The system the contract suites run on: its services made as that system
// makes them, and places of a test's own for what lies somewhere (devices,
// settings, windows). The suites (tests/platform/contract/) hold the cases,
// the same on every system; one file per system implements this header
// (tests/platform/posix_system_under_test.cpp for the POSIX build,
// tests/win32/system_under_test.cpp for the Windows one). Everything here is
// called from the test's own thread.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/tick.h"

namespace hestara::platform_contract {

struct TimerUnderTest {
  std::unique_ptr<platform::IPeriodicTimer> timer;
  // How often the fine resolution is asked for at the moment.
  std::function<int()> fineResolutionCount;
  // How many started timers still hold a thread; empty where the system's
  // timer does not tell.
  std::function<int()> runningTimers;
};
TimerUnderTest MakeTimer();

// What a place is for; each gives the location its service's options take.
enum class PlaceKind {
  kDevices,   // platform::DeviceOptions::location
  kSettings,  // platform::MakeSettingsStore's location
  kWindows,   // platform::WindowSystemOptions::location
  kFiles,     // a directory for data files
};

// A fresh place nobody else uses, removed with everything in it when the
// object goes.
class Place {
 public:
  explicit Place(PlaceKind kind);
  ~Place();
  Place(const Place&) = delete;
  Place& operator=(const Place&) = delete;
  const std::string& Location() const { return location_; }
  // A file of a kFiles place.
  std::string File(std::string_view name) const;

 private:
  PlaceKind kind_;
  std::string location_;
};

// Where the host of deviceName served at a kDevices place says it lies.
std::string DevicePathAt(const std::string& location, std::string_view deviceName);

}  // namespace hestara::platform_contract
