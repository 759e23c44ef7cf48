// The naming of the serial ports that every system shares: which device a
// port name opens, probes and reopens, on a scripted system that records
// the devices it is asked for.
#include "platform/mapped_serial_ports.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/fakes/fake_settings.h"

namespace hestara::platform {
namespace {

// The settings of fakes::FakeSettings, which can also be told to not read whole.
class Settings final : public ISettingsStore {
 public:
  std::optional<std::string> GetDefault(std::string_view key) override { return store.GetDefault(key); }
  bool SetDefault(std::string_view key, std::string_view text) override { return store.SetDefault(key, text); }
  std::optional<std::string> GetString(std::string_view key, std::string_view name) override {
    return store.GetString(key, name);
  }
  bool SetString(std::string_view key, std::string_view name, std::string_view text) override {
    return store.SetString(key, name, text);
  }
  std::optional<std::uint32_t> GetDword(std::string_view key, std::string_view name) override {
    return store.GetDword(key, name);
  }
  bool SetDword(std::string_view key, std::string_view name, std::uint32_t value) override {
    return store.SetDword(key, name, value);
  }
  bool CreateKey(std::string_view key) override { return store.CreateKey(key); }
  std::optional<std::string> Unreadable() override { return unreadable; }
  std::string Location() const override { return store.Location(); }

  // Public, so that a test can seed mappings directly.
  fakes::FakeSettings store;
  // Empty means that the settings read whole. Any text is the reason why they do not, and then
  // even a mapping that store still holds must not be used.
  std::optional<std::string> unreadable;
};

// Records every device it is asked to open, reopen or probe ("open DEV",
// "reopen DEV", "probe DEV") and opens none.
class ScriptedPorts final : public MappedSerialPorts {
 public:
  using MappedSerialPorts::MappedSerialPorts;
  // In call order over all three kinds of request, so an empty list proves that a name was turned
  // down before any device was touched.
  std::vector<std::string> asked;

 private:
  // The default for a port without a mapping, 1 giving "sys1". It looks unlike the mapped paths,
  // so the record shows which of the two was chosen.
  std::string SystemDevice(int comNumber) const override { return "sys" + std::to_string(comNumber); }
  std::unique_ptr<ISerialPort> OpenDevice(const std::string& devicePath, SerialOpenError* error) override {
    asked.push_back("open " + devicePath);
    *error = SerialOpenError::kLocked;
    // A valid name ends in kLocked and a refused one in kNotFound, which tells an error of the
    // device from one of the naming.
    return nullptr;
  }
  std::unique_ptr<ISerialPort> ReopenDevice(const std::string& devicePath, const SerialDeviceIdentity&,
                                            SerialOpenError* error, std::string*) override {
    asked.push_back("reopen " + devicePath);
    *error = SerialOpenError::kLocked;
    return nullptr;
  }
  bool ProbeDevice(const std::string& devicePath) override {
    asked.push_back("probe " + devicePath);
    // Since the device always agrees, a false from Probe can only come from the naming.
    return true;
  }
};

TEST(MappedSerialPorts, APortNameOpensTheMappedDeviceOrTheSystemsOwnAndNothingElse) {
  struct Case {
    std::string name;
    std::vector<std::string> asked;  // of Open, then Reopen
    SerialOpenError error;
  };
  const Case cases[] = {
      {"COM1", {"open sys1", "reopen sys1"}, SerialOpenError::kLocked},
      {"com2", {"open /dev/ttyUSB0", "reopen /dev/ttyUSB0"}, SerialOpenError::kLocked},  // mapped, any case
      {"CoM8", {"open sys8", "reopen sys8"}, SerialOpenError::kLocked},
      {"COM3", {"open sys3", "reopen sys3"}, SerialOpenError::kLocked},  // mapped to empty: the default
      {"COM9", {}, SerialOpenError::kNotFound},
      {"COM0", {}, SerialOpenError::kNotFound},
      {"COM10", {}, SerialOpenError::kNotFound},
      {"LPT1", {}, SerialOpenError::kNotFound},
      {"", {}, SerialOpenError::kNotFound},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh settings and ports for each name, so asked holds this case's calls alone.
    Settings settings;
    settings.store.SetString(kPortsKey, "COM2", "/dev/ttyUSB0");
    // An empty mapping counts as none: COM3 goes to sys3, not to a device with an empty path.
    settings.store.SetString(kPortsKey, "COM3", "");
    ScriptedPorts ports(settings);
    SerialOpenError error = SerialOpenError::kNone;
    EXPECT_EQ(ports.Open(c.name, &error), nullptr);
    EXPECT_EQ(error, c.error);
    // Set back to a value no case expects, so Reopen must report its own error and cannot pass on
    // the one left by Open.
    error = SerialOpenError::kNone;
    std::string why;
    // The identity may be empty because ScriptedPorts ignores it; only the choice of the device is
    // tested here.
    EXPECT_EQ(ports.Reopen(c.name, {}, &error, &why), nullptr);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(ports.asked, c.asked);
  }
}

TEST(MappedSerialPorts, SettingsThatDoNotReadWholeLetNoDefaultDeviceStandInForTheNamedOne) {
  Settings settings;
  settings.store.SetString(kPortsKey, "COM2", "/dev/ttyUSB0");
  ScriptedPorts ports(settings);
  EXPECT_EQ(ports.DevicePathFor(2), "/dev/ttyUSB0");
  EXPECT_EQ(ports.DevicePathFor(1), "sys1");
  EXPECT_EQ(ports.DevicePathFor(0), "");
  EXPECT_EQ(ports.DevicePathFor(9), "");
  EXPECT_TRUE(ports.Probe(1));
  EXPECT_FALSE(ports.Probe(9));

  // The mapping of COM2 is still in the store, yet neither it nor the default of COM1 may be given
  // out: with settings read in part, nobody can tell whether COM1 was mapped elsewhere.
  settings.unreadable = "line 3 does not parse";
  EXPECT_EQ(ports.DevicePathFor(1), "");
  EXPECT_EQ(ports.DevicePathFor(2), "");
  EXPECT_FALSE(ports.Probe(1));
  SerialOpenError error = SerialOpenError::kNone;
  EXPECT_EQ(ports.Open("COM2", &error), nullptr);
  EXPECT_EQ(error, SerialOpenError::kNotFound);
  // The one entry is the Probe(1) made before the fault. Probe(9), the second Probe(1) and the
  // Open of COM2 left no trace.
  EXPECT_EQ(ports.asked, (std::vector<std::string>{"probe sys1"})) << "no device asked for while unreadable";
}

}  // namespace
}  // namespace hestara::platform
