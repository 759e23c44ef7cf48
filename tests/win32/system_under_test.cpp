// The contract suites' system: Windows (under Wine in the suite). Devices
// are pipes named after a location of the test's own, settings a registry
// key of the test's own below the tests' key, windows those of the
// session's desktop, files a directory below the temporary directory.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <stdexcept>
#include <string>

#include "platform/platform_factory.h"
#include "platform/win32/win32_api.h"
#include "platform/win32/win32_periodic_timer.h"
#include "tests/platform/contract/system_under_test.h"

namespace hestara::platform_contract {

namespace fs = std::filesystem;

namespace {

// The blank at the end is part of the key's name: UniqueName is appended straight to it, giving
// for example "contract 412-1".
constexpr const char* kTestsKey = "Software\\Zorv\\Hestara tests\\contract ";
constexpr std::string_view kCurrentUser = "HKEY_CURRENT_USER\\";

// The process id keeps test programs running side by side apart, the counter the calls within one:
// process 412 gets "412-1", then "412-2".
std::string UniqueName() {
  static std::atomic<unsigned> next{0};
  return std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++next);
}

}  // namespace

TimerUnderTest MakeTimer() {
  auto timer = std::make_unique<platform::win32::Win32PeriodicTimer>();
  // Taken before the move, which hands over ownership but leaves the object where it is. The
  // lambda may be called only while the returned timer lives.
  auto* win32 = timer.get();
  return {std::move(timer), [win32] { return win32->FineResolutionCount(); }, {}};
}

// Only kFiles creates something here; for devices and settings the location is just a name that
// nobody else uses.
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
      std::error_code failed;
      // create_directories also returns false for a directory that already exists, so leftovers of
      // an earlier run are refused rather than shared.
      if (!fs::create_directories(dir, failed)) throw std::runtime_error("no temporary directory for the test");
      location_ = dir.string();
      break;
    }
  }
}

Place::~Place() {
  if (kind_ == PlaceKind::kSettings) {
    // RegDeleteTreeA wants the path below the root key, so the prefix the constructor put in front
    // is cut off again.
    RegDeleteTreeA(HKEY_CURRENT_USER, location_.substr(kCurrentUser.size()).c_str());
  } else if (kind_ == PlaceKind::kFiles && !location_.empty()) {
    std::error_code ignored;
    fs::remove_all(location_, ignored);
  }
}

std::string Place::File(std::string_view name) const { return (fs::path(location_) / name).string(); }

std::string DevicePathAt(const std::string& location, std::string_view deviceName) {
  std::string_view name = deviceName;
  // A pipe's name may hold no backslash, so only the part after the last one is kept: "\\.\COM5"
  // at location "x" becomes "\\.\pipe\x.COM5".
  if (const auto slash = name.find_last_of('\\'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  return "\\\\.\\pipe\\" + location + "." + std::string(name);
}

namespace {

// The far end's port: the session's null-modem cable joins it to the line's
// port (tests/win32/run_tests.sh maps both).
constexpr int kFarCom = 6;

bool Mapped(int com) {
  const std::string name = "HESTARA_WINE_COM" + std::to_string(com);
  char value[8] = {};
  // A value too long for the buffer still counts, as the call then returns the size it needs;
  // unset or empty gives 0.
  return GetEnvironmentVariableA(name.c_str(), value, sizeof value) > 0;
}

// The test plays the device at farEnd_, while the code under test opens the near port through
// Ports().
class NullModemLine final : public SerialLineUnderTest {
 public:
  explicit NullModemLine(std::unique_ptr<platform::ISerialPort> farEnd) : farEnd_(std::move(farEnd)) {
    settings_ = platform::MakeSettingsStore(place_.Location());
    ports_ = platform::MakeSerialPorts(*settings_);
  }
  platform::ISerialPorts& Ports() override { return *ports_; }
  std::string DevicePath() const override { return "\\\\.\\COM" + std::to_string(kLineCom); }
  bool Send(std::span<const std::uint8_t> bytes) override {
    for (const std::uint8_t b : bytes) {
      if (farEnd_->WriteByte(b) != platform::SerialIo::kOk) return false;
    }
    return true;
  }
  // The read may block, so it runs on its own thread. After 20 seconds StopRead ends it and the
  // bytes that came so far are returned, perhaps fewer than n.
  std::vector<std::uint8_t> Receive(std::size_t n) override {
    std::vector<std::uint8_t> got;
    auto reading = std::async(std::launch::async, [&] {
      std::uint8_t b = 0;
      while (got.size() < n && farEnd_->ReadByte(b) == platform::SerialIo::kOk) got.push_back(b);
    });
    if (reading.wait_for(std::chrono::seconds(20)) != std::future_status::ready) farEnd_->StopRead();
    // Waits for the thread to end, so that got is no longer being written when it is returned.
    reading.get();
    return got;
  }

 private:
  std::unique_ptr<platform::ISerialPort> farEnd_;
  // Members go in reverse order: the ports, then the settings they were made from, and only then
  // the place, which deletes the registry key.
  Place place_{PlaceKind::kSettings};
  std::unique_ptr<platform::ISettingsStore> settings_;
  std::unique_ptr<platform::ISerialPorts> ports_;
};

}  // namespace

// Returns null with the reason in why, which must not be null, when the cable is not there or the
// far port cannot be opened and set up.
std::unique_ptr<SerialLineUnderTest> MakeSerialLine(std::string* why) {
  if (!Mapped(kLineCom) || !Mapped(kFarCom)) {
    *why = "the session joins no COM" + std::to_string(kLineCom) + " and COM" + std::to_string(kFarCom) +
           " (tests/win32/run_tests.sh does)";
    return nullptr;
  }
  platform::SerialOpenError error = platform::SerialOpenError::kNone;
  auto farEnd = platform::OpenSerialDevice("\\\\.\\COM" + std::to_string(kFarCom), &error);
  if (!farEnd || !farEnd->ApplyLineSettings()) {
    *why = "the far end's port COM" + std::to_string(kFarCom) + " does not open";
    return nullptr;
  }
  return std::make_unique<NullModemLine>(std::move(farEnd));
}

}  // namespace hestara::platform_contract
