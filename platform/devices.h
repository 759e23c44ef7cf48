#pragma once
// Devices served by a driver program, opened by name ("\\.\RIDEVADI.VXD"),
// and the serving side of such a driver.
//
// A handle stands for one open of the device; closing it tells the driver
// that this handle is gone (and everything it alone held with it). A
// device-control call sends a control code with input bytes and gets back
// success or failure and the bytes the driver returned, at most as many as
// the caller's output buffer holds. Calls never wait longer than the
// service's time-out: a driver that does not answer fails the call and the
// handle, so a hung driver never hangs its caller.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace hestara::platform {

using DeviceHandle = std::uint32_t;  // 0: no handle

// The largest input and output of one device-control call.
inline constexpr std::size_t kMaxDeviceInput = 4096;
inline constexpr std::size_t kMaxDeviceOutput = 4096;
// The answers a driver keeps for a handle whose user does not take them
// (a user makes one call at a time, so it has at most one); a handle with
// more waiting is closed.
inline constexpr std::size_t kMaxDeviceAnswersWaiting = 64 * 1024;

struct DeviceControlResult {
  bool ok = false;
  std::uint32_t returned = 0;  // bytes of the output buffer the driver filled
};

class IDevices {
 public:
  virtual ~IDevices() = default;
  // 0 when there is no such device, or its driver cannot be reached.
  virtual DeviceHandle OpenDevice(std::string_view name) = 0;
  // Fails for an unknown handle, an input or output larger than the limits,
  // a driver that refuses the call, and one that does not answer in time.
  virtual DeviceControlResult DeviceControl(DeviceHandle handle, std::uint32_t code,
                                            std::span<const std::uint8_t> input,
                                            std::span<std::uint8_t> output) = 0;
  virtual void CloseDevice(DeviceHandle handle) = 0;
};

// Identifies one open of a served device, unique for the driver's run.
using DeviceClient = std::uint64_t;

// What a driver does with the opens, calls and closes of its device. Called
// on the serving thread, one call at a time; each must return at once. The
// serving thread itself never waits for one handle: answers that a user
// does not take at once wait for it (kMaxDeviceAnswersWaiting), so a user
// that does not read holds up nobody but itself.
class IDeviceDriver {
 public:
  virtual ~IDeviceDriver() = default;
  virtual void OnOpen(DeviceClient client) { (void)client; }
  // output holds as many bytes as the caller's buffer; the result's returned
  // count says how many of them the driver filled.
  virtual DeviceControlResult OnControl(DeviceClient client, std::uint32_t code,
                                        std::span<const std::uint8_t> input, std::span<std::uint8_t> output) = 0;
  virtual void OnClose(DeviceClient client) = 0;
};

// The serving side of one device (platform_factory.h's ServeDevice).
// Destroying it stops serving and removes the device.
class IDeviceHost {
 public:
  virtual ~IDeviceHost() = default;
  // Where the device lies, for messages to people.
  virtual const std::string& Path() const = 0;
};

// The prefix of device names the programs use.
inline constexpr std::string_view kDevicePrefix = "\\\\.\\";

}  // namespace hestara::platform
