#pragma once
// The serial ports on POSIX. COM1 to COM8 are device paths: the text values
// "COM1" .. "COM8" of the key "Software\Zorv\Hestara(TM)\Ports" when set
// ("COM2" = "/dev/ttyUSB0"), else /dev/ttyS0 .. /dev/ttyS7.
//
// An open port holds an exclusive lock (flock, and TIOCEXCL where the device
// has it), so another program finds it locked; its line settings as found are
// put back when it closes. Reads and writes move one byte and wait with poll()
// on the device and on a stop event per direction, so a stop request ends a
// waiting call at once.
#include <memory>
#include <string>
#include <string_view>

#include "platform/serial.h"
#include "platform/settings.h"

namespace hestara::platform::posix {

using platform::kPortsKey;  // platform/serial.h

// The COM number of a port name "COM1" .. "COM8" (any case), or 0.
int ComNumberOf(std::string_view portName);

// settings: where the Ports key is read, at every open and probe.
std::unique_ptr<ISerialPorts> CreateSerialPorts(ISettingsStore& settings);

// Opens a device path directly (what ISerialPorts::Open does after mapping).
std::unique_ptr<ISerialPort> OpenSerialDevice(const std::string& devicePath, SerialOpenError* error);

}  // namespace hestara::platform::posix
