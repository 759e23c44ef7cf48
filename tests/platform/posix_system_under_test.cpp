// The contract suites' system: POSIX. Places are directories below the
// temporary directory, private to the user.
#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "hestara/strings/settings_keys.h"
#include "platform/platform_factory.h"
#include "platform/posix/posix_periodic_timer.h"
#include "platform/pseudo_terminal.h"
#include "tests/platform/contract/system_under_test.h"

namespace hestara::platform_contract {

namespace fs = std::filesystem;

TimerUnderTest MakeTimer() {
  auto timer = std::make_unique<platform::posix::PosixPeriodicTimer>();
  // Taken before the move empties the unique_ptr. Both functions read the counters through this
  // plain pointer, so they must not be called once the timer is destroyed.
  auto* posix = timer.get();
  return {std::move(timer), [posix] { return posix->FineResolutionCount(); },
          [posix] { return posix->RunningTimers(); }};
}

Place::Place(PlaceKind kind) : kind_(kind) {
  // mkdtemp writes the final name over the X's in templ itself, so from there on templ is the
  // directory that was made.
  std::string templ = (fs::temp_directory_path() / "hestara-contract-XXXXXX").string();
  // Never an empty location: that would be the user's own.
  if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("no temporary directory for the test");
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
  // For kFiles the location is the temporary directory itself, for the other kinds a name one
  // level below it: /tmp/hestara-contract-ab12cd/settings.reg removes
  // /tmp/hestara-contract-ab12cd. Taking the parent for kFiles too would remove all of /tmp. The
  // error code keeps a failed removal from throwing out of the destructor.
  fs::remove_all(kind_ == PlaceKind::kFiles ? fs::path(location_) : fs::path(location_).parent_path(), ignored);
}

std::string Place::File(std::string_view name) const { return (fs::path(location_) / name).string(); }

std::string DevicePathAt(const std::string& location, std::string_view deviceName) {
  std::string_view file = deviceName;
  // Keeps what follows the last backslash, so "a\b" gives "b"; a name without one is used whole.
  if (const auto slash = file.find_last_of('\\'); slash != std::string_view::npos) file.remove_prefix(slash + 1);
  return (fs::path(location) / file).string();
}

namespace {

// A pseudo-terminal: the port opens its far side, mapped to the port in
// settings of the test's own; the test holds the near side.
class PseudoTerminalLine final : public SerialLineUnderTest {
 public:
  // The order of the members matters: place_ must exist before settings_ is made from its
  // location. On destruction ports_ goes before the settings it was made from, and the directory
  // is removed only after both.
  explicit PseudoTerminalLine(std::unique_ptr<platform::IByteLine> line)
      : line_(std::move(line)), settings_(platform::MakeSettingsStore(place_.Location())) {
    settings_->SetString(kPortsKey, kLinePort, line_->PeerPath());
    ports_ = platform::MakeSerialPorts(*settings_);
  }
  platform::ISerialPorts& Ports() override { return *ports_; }
  std::string DevicePath() const override { return line_->PeerPath(); }
  bool Send(std::span<const std::uint8_t> bytes) override {
    for (const std::uint8_t b : bytes) {
      if (line_->WriteByte(b, kBoundMs) != platform::LineIo::kOk) return false;
    }
    return true;
  }
  // May return fewer than n bytes: the first read that does not succeed ends the loop, and the
  // caller sees what came until then.
  std::vector<std::uint8_t> Receive(std::size_t n) override {
    std::vector<std::uint8_t> got;
    std::uint8_t b = 0;
    while (got.size() < n && line_->ReadByte(b, kBoundMs) == platform::LineIo::kOk) got.push_back(b);
    return got;
  }

 private:
  // Handed to the call for each single byte, not a limit for a whole Send or Receive.
  static constexpr int kBoundMs = 20000;
  std::unique_ptr<platform::IByteLine> line_;
  Place place_{PlaceKind::kSettings};
  std::unique_ptr<platform::ISettingsStore> settings_;
  std::unique_ptr<platform::ISerialPorts> ports_;
};

}  // namespace

std::unique_ptr<SerialLineUnderTest> MakeSerialLine(std::string* why) {
  // On failure the caller gets null, and why is left to CreatePseudoTerminal to fill.
  auto line = platform::CreatePseudoTerminal("", why);
  if (!line) return nullptr;
  return std::make_unique<PseudoTerminalLine>(std::move(line));
}

}  // namespace hestara::platform_contract
