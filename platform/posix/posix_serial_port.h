#pragma once
// The serial ports on POSIX. COM1 to COM8 are device paths: the text values
// "COM1" .. "COM8" of the key "Software\Zorv\Hestara(TM)\Ports" when set
// ("COM2" = "/dev/ttyUSB0"), else /dev/ttyS0 .. /dev/ttyS7
// (mapped_serial_ports.h).
//
// An open port holds an exclusive lock (flock, and TIOCEXCL where the device
// has it), so another program finds it locked; its line settings as found are
// put back when it closes. Reads and writes move one byte and wait with poll()
// on the device and on a stop event per direction, so a stop request ends a
// waiting call at once.
//
// Where the driver offers it (a USB adapter's, a 16550's), the port asks for
// low-latency mode: received bytes are handed on at once instead of being
// held for the adapter's latency timer (16 ms by default), which would cost
// every turnaround of the handshake. The flag is put back on close.
//
// A line that went away is opened again only on a device that is plausibly
// the one it had (serial_identity.h): ReopenSerialDevice.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/com_port_names.h"
#include "platform/serial.h"
#include "platform/settings.h"

namespace hestara::platform::posix {

using hestara::kPortsKey;  // hestara/strings/settings_keys.h

using platform::ComNumberOf;  // com_port_names.h

// The driver's own serial flags beyond the line settings (TIOCGSERIAL and
// TIOCSSERIAL): a seam, so tests stand in for a USB adapter's driver.
class ISerialDriver {
 public:
  virtual ~ISerialDriver() = default;
  // The driver's flags, or nullopt when it offers none (a pseudo-terminal).
  virtual std::optional<int> Flags(int fd) = 0;
  // False when the driver refuses them.
  virtual bool SetFlags(int fd, int flags) = 0;
};
// The system's: the ioctls on the device.
ISerialDriver& SystemSerialDriver();

// The driver flag that asks for low-latency mode.
extern const int kLowLatencyFlag;

enum class LowLatency { kNotOffered, kAlreadyOn, kTurnedOn, kRefused };
// Asks the driver for low-latency mode, every other flag kept.
LowLatency RequestLowLatency(ISerialDriver& driver, int fd);

// settings: where the Ports key is read, at every open and probe.
std::unique_ptr<ISerialPorts> CreateSerialPorts(ISettingsStore& settings);

// Opens a device path directly (what ISerialPorts::Open does after mapping).
std::unique_ptr<ISerialPort> OpenSerialDevice(const std::string& devicePath, SerialOpenError* error,
                                              ISerialDriver& driver = SystemSerialDriver());

// Opens a device path again for a line that went away (ISerialPorts::Reopen
// after mapping): only when the device there is plausibly the one it had
// (PlausiblySame), and for a pseudo-terminal only one that belongs to this
// user and that no other process holds open (OtherHolderOf); nobody's
// controlling terminal holds for every open. Otherwise nullptr with
// kNotTheSame and the reason in *why; nothing is changed on the device.
std::unique_ptr<ISerialPort> ReopenSerialDevice(const std::string& devicePath, const SerialDeviceIdentity& was,
                                                SerialOpenError* error, std::string* why,
                                                ISerialDriver& driver = SystemSerialDriver());

}  // namespace hestara::platform::posix
