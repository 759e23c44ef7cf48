// Telling serial devices apart: what sysfs says of a device, and which device
// found at a lost line's path is taken for the one it had.
#include "platform/posix/serial_identity.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <sys/sysmacros.h>
#include <unistd.h>

namespace hestara::platform::posix {
namespace {

namespace fs = std::filesystem;
using Kind = SerialDeviceIdentity::Kind;

// Builds an identity by hand, so that the comparison can be tested without a sysfs tree. Serial
// number and model stay empty for devices that have none.
SerialDeviceIdentity Id(Kind kind, unsigned major, unsigned minor, std::string serial = "", std::string model = "") {
  SerialDeviceIdentity id;
  id.kind = kind;
  id.device = ::makedev(major, minor);
  id.usbSerial = std::move(serial);
  id.usbModel = std::move(model);
  return id;
}

// The table fixes these rules: an unknown old device accepts the new one, and a change of kind is
// refused. Serial ports must keep their device number, while pseudo-terminals may change theirs.
// An adapter with a serial number is recognised by it even under another tty, as when A1B2 moves
// from 188:0 to 188:1. Without one, both model and device number must agree.
TEST(SerialIdentity, WhichDeviceIsTakenForTheOneTheLineHad) {
  const auto ttyS0 = Id(Kind::kSerial, 4, 64);
  const auto ftdiA = Id(Kind::kUsbAdapter, 188, 0, "A1B2", "0403:6001");
  const auto pts3 = Id(Kind::kPseudoTerminal, 136, 3);
  struct Case {
    const char* name;
    SerialDeviceIdentity was, now;
    bool same;
    const char* why;
  } cases[] = {
      {"nothing known of the old device", {}, ttyS0, true, ""},
      {"the same serial port", ttyS0, ttyS0, true, ""},
      {"another serial port behind the path", ttyS0, Id(Kind::kSerial, 4, 65), false,
       "device 4:65 is not the device 4:64 it had"},
      {"a pseudo-terminal where a serial port was", ttyS0, pts3, false,
       "it is a pseudo-terminal now, it was a serial port"},
      {"the same adapter", ftdiA, ftdiA, true, ""},
      {"the same adapter replugged under the next tty name", ftdiA,
       Id(Kind::kUsbAdapter, 188, 1, "A1B2", "0403:6001"), true, ""},
      {"another adapter on the same tty name", ftdiA, Id(Kind::kUsbAdapter, 188, 0, "Z9", "0403:6001"), false,
       "the USB adapter there has serial number \"Z9\", not \"A1B2\""},
      {"an adapter without a serial number, back on its tty", Id(Kind::kUsbAdapter, 188, 0, "", "067b:2303"),
       Id(Kind::kUsbAdapter, 188, 0, "", "067b:2303"), true, ""},
      {"an adapter without a serial number, elsewhere", Id(Kind::kUsbAdapter, 188, 0, "", "067b:2303"),
       Id(Kind::kUsbAdapter, 188, 1, "", "067b:2303"), false,
       "device 188:1 is not the device 188:0 it had (the adapter has no serial number)"},
      {"another model on the tty of an adapter without a serial number",
       Id(Kind::kUsbAdapter, 188, 0, "", "067b:2303"), Id(Kind::kUsbAdapter, 188, 0, "", "1a86:7523"), false,
       "the USB adapter there is 1a86:7523, not 067b:2303"},
      {"a serial port where an adapter was", ftdiA, ttyS0, false, "it is a serial port now, it was a USB adapter"},
      {"a pseudo-terminal of another number (a restarted simulator)", pts3, Id(Kind::kPseudoTerminal, 136, 7), true,
       ""},
  };
  for (const auto& c : cases) {
    // Fresh for each case, because an accepted device has to leave the reason empty.
    std::string why;
    EXPECT_EQ(PlausiblySame(c.was, c.now, &why), c.same) << c.name;
    EXPECT_EQ(why, c.why) << c.name;
  }
}

// A sysfs tree of its own: a USB adapter with a serial number, one without,
// and a serial port of the machine.
class FakeSysfs : public ::testing::Test {
 protected:
  // The process id keeps parallel runs apart. Leftovers of an earlier run with the same id are
  // removed first, since creating a symlink fails where the name already exists.
  void SetUp() override {
    root = fs::temp_directory_path() / ("hestara-sysfs-" + std::to_string(::getpid()));
    fs::remove_all(root);
    Usb("usb1/1-1", "0403", "6001", "A1B2\n", "188:0", "ttyUSB0");
    Usb("usb1/1-2", "067b", "2303", nullptr, "188:1", "ttyUSB1");
    Tty("devices/platform/serial8250/tty/ttyS0", "4:64");
  }
  void TearDown() override { fs::remove_all(root); }

  // Creates the parent directories first, as an output stream creates only the file.
  void Write(const fs::path& path, const char* text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
  }
  // Links dev/char/4:64, for example, to the tty's directory. A relative target is resolved from
  // the link's own directory, so two levels up is the root of this tree, wherever it lies.
  void Tty(const std::string& where, const std::string& number) {
    fs::create_directories(root / where);
    fs::create_directories(root / "dev/char");
    fs::create_symlink(fs::path("../..") / where, root / "dev/char" / number);
  }
  // For usb1/1-1 and ttyUSB0 the tty directory becomes usb1/1-1/1-1:1.0/ttyUSB0/tty/ttyUSB0, four
  // levels below the files that describe the adapter, so a lookup has to climb to them. A null
  // serial writes no file at all, which is different from an empty one.
  void Usb(const std::string& device, const char* vendor, const char* product, const char* serial,
           const std::string& number, const std::string& tty) {
    const fs::path dir = root / "devices/pci0000:00" / device;
    Write(dir / "idVendor", vendor);
    Write(dir / "idProduct", product);
    if (serial != nullptr) Write(dir / "serial", serial);
    Tty("devices/pci0000:00/" + device + "/" + device.substr(device.rfind('/') + 1) + ":1.0/" + tty + "/tty/" + tty,
        number);
  }

  fs::path root;
};

TEST_F(FakeSysfs, AnAdaptersSerialNumberAndModelAreReadAboveItsTty) {
  const auto a = IdentityOf(::makedev(188, 0), root.string());
  EXPECT_EQ(a.kind, Kind::kUsbAdapter);
  // The file ends in a newline, which must not become part of the number: it would spoil later
  // comparisons.
  EXPECT_EQ(a.usbSerial, "A1B2");
  EXPECT_EQ(a.usbModel, "0403:6001");
  EXPECT_EQ(a.device, ::makedev(188, 0));

  // A missing serial file leaves the number empty but still yields an adapter with its model.
  const auto b = IdentityOf(::makedev(188, 1), root.string());
  EXPECT_EQ(b.kind, Kind::kUsbAdapter);
  EXPECT_EQ(b.usbSerial, "");
  EXPECT_EQ(b.usbModel, "067b:2303");

  // Not below a USB device, or not in the tree at all: a serial port.
  EXPECT_EQ(IdentityOf(::makedev(4, 64), root.string()).kind, Kind::kSerial);
  // No link exists for this number, so a failed lookup also ends as a serial port.
  EXPECT_EQ(IdentityOf(::makedev(4, 70), root.string()).kind, Kind::kSerial);
  // The far side of a pseudo-terminal, whatever sysfs says.
  EXPECT_EQ(IdentityOf(::makedev(136, 5), root.string()).kind, Kind::kPseudoTerminal);
  // Linux gives the far sides of pseudo-terminals the majors 136 to 143; this is the upper end of
  // that range.
  EXPECT_EQ(IdentityOf(::makedev(143, 1), root.string()).kind, Kind::kPseudoTerminal);
  // Each major holds 256 terminals, so 137:2 is (137 - 136) * 256 + 2 = 258. A device that is no
  // pseudo-terminal gives -1, since 0 is a valid index.
  EXPECT_EQ(PseudoTerminalIndex(::makedev(137, 2)), 258);
  EXPECT_EQ(PseudoTerminalIndex(::makedev(4, 64)), -1);
}

}  // namespace
}  // namespace hestara::platform::posix
