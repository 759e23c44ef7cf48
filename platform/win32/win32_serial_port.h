#pragma once
// The serial ports on Windows. COMn is the device "\\.\COMn" (the form in
// which COM10 and up open too), or the device the text value "COMn" of the
// key "Software\Zorv\Hestara(TM)\Ports" names when it is set
// (mapped_serial_ports.h).
//
// A port is opened for overlapped use and without sharing (the system's
// serial driver lets one program at a time have it). Each read and write
// moves one byte as an overlapped operation with its own event, and waits
// for that event and for a stop event of its direction, so a stop request
// ends a waiting call at once (the operation is cancelled and its end
// awaited before the call returns). The line settings as found, and the
// port's time-outs, are put back by RestoreLineSettings.
#include <memory>
#include <string>
#include <string_view>

#include "platform/com_port_names.h"
#include "platform/serial.h"
#include "platform/settings.h"

namespace hestara::platform::win32 {

using platform::ComNumberOf;  // com_port_names.h

// The system's device name of COMn: "\\.\COMn".
std::string ComDeviceName(int comNumber);

std::unique_ptr<ISerialPorts> CreateSerialPorts(ISettingsStore& settings);
std::unique_ptr<ISerialPort> OpenSerialDevice(const std::string& devicePath, SerialOpenError* error);

}  // namespace hestara::platform::win32
