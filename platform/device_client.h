#pragma once
// The using side of the devices (devices.h) as every system keeps it: the
// table of handles, one call at a time per handle, the frames of the open
// and of each call (device_wire.h), the trace lines, and a handle broken for
// good once an answer does not come or does not fit. A system supplies only
// how a device is reached and how one exchange of frames travels (a
// DeviceLine each open).
//
// Threads: any, one call at a time per handle. mutex_ (a leaf) guards the
// table; a handle's own lock is held for its whole exchange, never together
// with mutex_.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/device_wire.h"
#include "platform/devices.h"
#include "platform/trace_line.h"

namespace hestara::platform {

// How one exchange of frames ended.
enum class DeviceIo { kOk, kTimeout, kClosed, kFailed };

// One open of a device as its system carries it.
class IDeviceLine {
 public:
  virtual ~IDeviceLine() = default;
  // Sends frame, then collects the one frame that answers it into reply,
  // waiting until deadline at most.
  virtual DeviceIo Exchange(std::vector<std::uint8_t> frame, std::chrono::steady_clock::time_point deadline,
                            posix::device_wire::FrameReader& reply) = 0;
};

// Reaches the device of a checked name (DeviceFileName's); nullptr when no
// driver serves it or it cannot be reached (having traced why, where there
// is anything to say).
using ConnectDevice = std::function<std::unique_ptr<IDeviceLine>(const std::string& file)>;

// The devices reached through connect; every call waits callTimeoutMs at
// most (at least 1).
std::unique_ptr<IDevices> MakeDeviceClient(ConnectDevice connect, std::uint32_t callTimeoutMs, TraceFunction trace);

// The device's own part of its name, without the "\\.\" prefix: printable,
// without separators, at most 64 characters, not "." or ".."; empty for a
// name that cannot be a device's.
std::string DeviceFileName(std::string_view deviceName);

}  // namespace hestara::platform
