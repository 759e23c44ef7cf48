#pragma once
// Devices on Windows: a device "\\.\NAME" is the named pipe "\\.\pipe\NAME"
// ("\\.\pipe\<location>.NAME" for a private location), and each open of it
// is one connection carrying the frames of docs/driver.md (win32_devices.cpp
// says how the serving side waits on them).
#include <memory>
#include <string>
#include <string_view>

#include "platform/devices.h"
#include "platform/platform_factory.h"

namespace hestara::platform::win32 {

std::unique_ptr<IDevices> CreateWin32Devices(const DeviceOptions& options);
// Serves the device until the host is destroyed; nullptr and *error when it
// cannot (another driver serves it already).
std::unique_ptr<IDeviceHost> ServeWin32Device(const DeviceOptions& options, std::string_view deviceName,
                                              IDeviceDriver& driver, std::string* error);
// "\\.\" followed by a name without separators.
bool IsWin32DeviceName(std::string_view deviceName);

}  // namespace hestara::platform::win32
