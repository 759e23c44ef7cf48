#pragma once
// The serial port the interface hangs on.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "hestara/strings/settings_keys.h"

namespace hestara::platform {

// The settings key hestara::kPortsKey: its text values "COM1" .. "COM8" name
// the device each port stands for ("COM2" = "/dev/ttyUSB0"); a port without
// one gets the platform's own device.

// kNotTheSame: a line that went away is not opened again on a device that is
// not plausibly the one it had (ISerialPorts::Reopen).
enum class SerialOpenError { kNone, kNotFound, kLocked, kOther, kNotTheSame };

// What an open serial device is, as far as the system tells: so a line that
// went away is opened again only on the device it had.
struct SerialDeviceIdentity {
  enum class Kind {
    kUnknown,         // nothing known: any device is taken
    kSerial,          // a serial port of the machine: the same device number
    kUsbAdapter,      // a USB serial adapter: the same serial number where it has one
    kPseudoTerminal,  // a pseudo-terminal (a simulated interface)
  };
  Kind kind = Kind::kUnknown;
  std::uint64_t device = 0;  // the device number
  std::string usbSerial;     // the adapter's serial number; empty when it has none
  std::string usbModel;      // the adapter's vendor and product ids, "0403:6001"
};

enum class SerialIo {
  kOk,       // one byte moved
  kStopped,  // a stop request ended the wait (the request is consumed)
  kFailed,   // the read or write failed (device gone, hang-up, I/O error)
};

class ISerialPort {
 public:
  virtual ~ISerialPort() = default;
  // 4800 baud, 8 data bits, no parity, one stop bit, parity checking off, DTR
  // and RTS on; every other setting as found. False when refused.
  virtual bool ApplyLineSettings() = 0;
  // Puts back the settings found at open time.
  virtual void RestoreLineSettings() = 0;
  // Block until one byte is read / written, a stop request, or a failure.
  virtual SerialIo ReadByte(std::uint8_t& byte) = 0;
  virtual SerialIo WriteByte(std::uint8_t byte) = 0;
  // Interrupt a waiting (or the next) ReadByte / WriteByte. Any thread.
  virtual void StopRead() = 0;
  virtual void StopWrite() = 0;
  // True when the device is an RS-232 style serial line (the port change checks it).
  virtual bool IsRs232() = 0;
  virtual std::string DevicePath() const = 0;
  // What the device was when it was opened.
  virtual SerialDeviceIdentity Identity() const = 0;
};

class ISerialPorts {
 public:
  virtual ~ISerialPorts() = default;
  // Opens a port by its name, "COM1" to "COM8" (mapped to a device path by the
  // Ports setting), with an exclusive lock. nullptr with the error on failure.
  virtual std::unique_ptr<ISerialPort> Open(const std::string& portName, SerialOpenError* error) = 0;
  // Opens the port again for a line that went away, but only on a device
  // that is plausibly the one it had (was: the lost port's Identity()):
  // otherwise nullptr with kNotTheSame and, in *why, the reason.
  virtual std::unique_ptr<ISerialPort> Reopen(const std::string& portName, const SerialDeviceIdentity& was,
                                              SerialOpenError* error, std::string* why) = 0;
  // Whether COMn could be opened now (opened and closed at once).
  virtual bool Probe(int comNumber) = 0;
  // The device path COMn maps to.
  virtual std::string DevicePathFor(int comNumber) = 0;
};

}  // namespace hestara::platform
