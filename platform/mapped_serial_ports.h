#pragma once
// The serial ports (serial.h) as every system names them: a port name
// "COM1" .. "COM8" is its number, and COMn is the device that the text value
// "COMn" of the Ports key names when it is set, else the system's own device
// for COMn. A system supplies only its own device names and how a device is
// opened, opened again and probed.
//
// Threads: as its system's ports; the settings are read at every open and
// probe.
#include <memory>
#include <string>

#include "platform/com_port_names.h"
#include "platform/serial.h"
#include "platform/settings.h"

namespace hestara::platform {

class MappedSerialPorts : public ISerialPorts {
 public:
  explicit MappedSerialPorts(ISettingsStore& settings) : settings_(settings) {}

  // A name that is not COM1 .. COM8, or a port without a device, is
  // kNotFound.
  std::unique_ptr<ISerialPort> Open(const std::string& portName, SerialOpenError* error) final;
  std::unique_ptr<ISerialPort> Reopen(const std::string& portName, const SerialDeviceIdentity& was,
                                      SerialOpenError* error, std::string* why) final;
  // False for a port without a device.
  bool Probe(int comNumber) final;
  // Empty for a number outside 1 .. 8, and while the settings file does not
  // read whole: it may have lost the mapping, and no default device stands
  // in for the one the user named.
  std::string DevicePathFor(int comNumber) final;

 protected:
  // The system's own device for COMn (1 .. 8).
  virtual std::string SystemDevice(int comNumber) const = 0;
  virtual std::unique_ptr<ISerialPort> OpenDevice(const std::string& devicePath, SerialOpenError* error) = 0;
  virtual std::unique_ptr<ISerialPort> ReopenDevice(const std::string& devicePath, const SerialDeviceIdentity& was,
                                                    SerialOpenError* error, std::string* why) = 0;
  // Whether the device could be opened now (opened and closed at once).
  virtual bool ProbeDevice(const std::string& devicePath) = 0;

 private:
  ISettingsStore& settings_;
};

}  // namespace hestara::platform
