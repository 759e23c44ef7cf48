#include "platform/posix/posix_devices.h"

#include <chrono>
#include <cstdlib>

#include "platform/device_client.h"
#include "platform/posix/endpoint.h"

namespace hestara::platform {
namespace {

namespace ep = posix::endpoint;
namespace dw = posix::device_wire;
using Clock = std::chrono::steady_clock;

// One handle: a connection to the device's socket.
class SocketLine final : public IDeviceLine {
 public:
  explicit SocketLine(ep::Fd fd) : fd_(std::move(fd)) {}

  DeviceIo Exchange(std::vector<std::uint8_t> frame, Clock::time_point deadline, dw::FrameReader& reply) override {
    switch (ep::Exchange(fd_.get(), frame, deadline, nullptr, {}, &reply)) {
      case ep::IoStatus::kOk: return DeviceIo::kOk;
      case ep::IoStatus::kTimeout: return DeviceIo::kTimeout;
      case ep::IoStatus::kClosed: return DeviceIo::kClosed;
      default: return DeviceIo::kFailed;
    }
  }

 private:
  ep::Fd fd_;
};

// The socket of a device, connected after the directory's checks.
std::unique_ptr<IDeviceLine> ConnectSocket(const std::string& dir, const TraceFunction& trace,
                                           const std::string& file) {
  std::string error;
  if (!ep::PrepareRuntimeDir(dir, &error)) {
    TraceLine(trace, "devices: " + error);
    return nullptr;
  }
  ep::Fd fd;
  switch (ep::Connect(dir + "/" + file, &fd, &error)) {
    case ep::ConnectStatus::kOk: return std::make_unique<SocketLine>(std::move(fd));
    case ep::ConnectStatus::kGone:
    case ep::ConnectStatus::kStale: return nullptr;  // no driver serves it
    case ep::ConnectStatus::kOtherUser:
    case ep::ConnectStatus::kFailed: break;
  }
  TraceLine(trace, "devices: " + error);
  return nullptr;
}

}  // namespace

std::string PosixDeviceDir(const PosixDeviceOptions& options) {
  if (!options.deviceDir.empty()) return options.deviceDir;
  if (const char* dir = std::getenv("HESTARA_DEVICE_DIR"); dir && *dir) return dir;
  return ep::ResolveRuntimeDir({});
}

std::unique_ptr<IDevices> CreatePosixDevices(const PosixDeviceOptions& options) {
  return MakeDeviceClient(
      [dir = PosixDeviceDir(options), trace = options.trace](const std::string& file) {
        return ConnectSocket(dir, trace, file);
      },
      options.callTimeoutMs, options.trace);
}

}  // namespace hestara::platform
