#pragma once
// The system the contract suites run on: its services made as that system
// makes them, and places of a test's own for what lies somewhere (devices,
// settings, windows). The suites (tests/platform/contract/) hold the cases,
// the same on every system; one file per system implements this header
// (tests/platform/posix_system_under_test.cpp for the POSIX build,
// tests/win32/system_under_test.cpp for the Windows one). Everything here is
// called from the test's own thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/serial.h"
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

// A serial line of the test's own: the port kLinePort of Ports() is its near
// end; the test plays the device at the far end.
inline constexpr int kLineCom = 5;
inline constexpr std::string_view kLinePort = "COM5";
class SerialLineUnderTest {
 public:
  virtual ~SerialLineUnderTest() = default;
  virtual platform::ISerialPorts& Ports() = 0;
  // The device path the port stands for.
  virtual std::string DevicePath() const = 0;
  // The far end: bytes sent to the port, and n bytes received from it
  // (fewer when they do not come within a bound no working line comes near).
  virtual bool Send(std::span<const std::uint8_t> bytes) = 0;
  virtual std::vector<std::uint8_t> Receive(std::size_t n) = 0;
};
// nullptr, and why, when the system has no line for tests here.
std::unique_ptr<SerialLineUnderTest> MakeSerialLine(std::string* why);

}  // namespace hestara::platform_contract
