#pragma once
// The serving side of a device (devices.h) as every system keeps it: the
// frames of each handle (device_wire.h) collected and answered, the driver's
// calls run one at a time, the limits on a frame under way and on the
// answers a user leaves waiting, and the trace lines of the handles. A
// system's host supplies the opens, the reads and the writes.
//
// Threads: the serving thread's alone, like the driver's calls.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/device_wire.h"
#include "platform/devices.h"
#include "platform/trace_line.h"

namespace hestara::platform {

// A frame begun must be complete within this time, or the handle is dropped.
inline constexpr std::chrono::milliseconds kDeviceFrameTimeout{5000};

// One handle being served.
struct ServedHandle {
  DeviceClient client = 0;
  posix::device_wire::FrameReader reader;
  std::chrono::steady_clock::time_point deadline;  // of the frame under way
};

class DeviceServing {
 public:
  DeviceServing(std::string name, IDeviceDriver& driver, TraceFunction trace);

  // A new handle, told to the driver.
  ServedHandle Open();
  // The handle is gone; the driver is told.
  void Close(const ServedHandle& handle);

  // What the handle's user sent: each frame it completes is run and its
  // answer appended to answers. False when a frame is malformed: its
  // kMalformed answer is appended and traced, and the handle is to take
  // nothing more.
  bool Take(ServedHandle& handle, std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& answers);
  // True (traced) when the frame under way has passed its deadline.
  bool Overdue(const ServedHandle& handle, std::chrono::steady_clock::time_point now) const;
  // True (traced) when more answers wait for the user than it may leave.
  bool TooManyWaiting(const ServedHandle& handle, std::size_t waiting) const;
  // The user closed the handle (traced when it was in the middle of a frame).
  void ClosedByUser(const ServedHandle& handle) const;

  // Says once, until opens are served again (Freed), that a limit was hit:
  // limit names it ("handle", "descriptor"), what says what it means now.
  void AtLimit(const std::string& limit, const std::string& what);
  void Freed(const std::string& what);

  // "device NAME: handle N", the start of a handle's trace lines.
  std::string Named(const ServedHandle& handle) const;
  void Trace(const std::string& line) const { TraceLine(trace_, line); }

 private:
  const std::string name_;
  IDeviceDriver& driver_;
  const TraceFunction trace_;
  std::vector<std::uint8_t> output_;  // the driver's output of one call
  DeviceClient nextClient_ = 0;
  bool atLimit_ = false;
};

}  // namespace hestara::platform
