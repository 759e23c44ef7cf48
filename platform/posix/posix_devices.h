#pragma once
// Devices on POSIX: a device is a Unix-domain stream socket named after the
// device without the "\\.\" prefix ("RIDEVADI.VXD"), in the device directory;
// a handle is one connection to it (docs/driver.md). Both sides check the
// directory as the window endpoints do, and serve or talk only to peers of
// their own user.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/device_client.h"
#include "platform/devices.h"

namespace hestara::platform {

struct PosixDeviceOptions {
  // The directory of the device sockets; empty: $HESTARA_DEVICE_DIR when set
  // and not empty, else the runtime directory of the window endpoints.
  std::string deviceDir;
  // How long a device-control call waits for the driver's answer.
  std::uint32_t callTimeoutMs = 2000;
  // Where trace lines go (standard error when empty).
  std::function<void(std::string_view)> trace;
};

// The descriptors the serving side leaves to the rest of its program (the
// driver's notifications, its settings, its line): an open that would take
// one of the last kDeviceDescriptorReserve below the limit (RLIMIT_NOFILE)
// is refused at once. When accept() finds no descriptor at all, opens are
// refused with a spare one kept for that, and accepting pauses this long.
inline constexpr std::size_t kDeviceDescriptorReserve = 16;
inline constexpr std::chrono::milliseconds kDeviceNoDescriptorPause{100};

std::string PosixDeviceDir(const PosixDeviceOptions& options);
// The socket file's name for a device name is its DeviceFileName
// (device_client.h).

std::unique_ptr<IDevices> CreatePosixDevices(const PosixDeviceOptions& options);

// The serving side (IDeviceHost, platform/devices.h): one thread accepts the
// opens of one device and runs the driver's calls; its path is the socket's.
// Serves the device until the host is destroyed. A socket of that name that
// nothing serves is replaced; one that a running driver serves, or anything
// that is not a socket, is refused: nullptr and *error.
std::unique_ptr<IDeviceHost> ServePosixDevice(const PosixDeviceOptions& options, std::string_view deviceName,
                                              IDeviceDriver& driver, std::string* error);

}  // namespace hestara::platform
