#include "platform/posix/posix_devices.h"


#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>

#include "platform/device_wire.h"
#include "platform/posix/endpoint.h"

namespace hestara::platform {
namespace {

namespace ep = posix::endpoint;
namespace dw = posix::device_wire;
using Clock = std::chrono::steady_clock;

class PosixDevices final : public IDevices {
 public:
  explicit PosixDevices(const PosixDeviceOptions& options)
      : dir_(PosixDeviceDir(options)),
        timeout_(std::max<std::uint32_t>(options.callTimeoutMs, 1)),
        trace_(options.trace) {}

  DeviceHandle OpenDevice(std::string_view name) override {
    if (name.starts_with(kDevicePrefix)) name.remove_prefix(kDevicePrefix.size());
    const std::string file = DeviceFileName(name);
    if (file.empty()) {
      Trace("devices: \"" + std::string(name) + "\" is not a device name");
      return 0;
    }
    std::string error;
    if (!ep::PrepareRuntimeDir(dir_, &error)) {
      Trace("devices: " + error);
      return 0;
    }
    ep::Fd fd;
    switch (ep::Connect(dir_ + "/" + file, &fd, &error)) {
      case ep::ConnectStatus::kOk: break;
      case ep::ConnectStatus::kGone:
      case ep::ConnectStatus::kStale: return 0;  // no driver serves it
      case ep::ConnectStatus::kOtherUser:
      case ep::ConnectStatus::kFailed:
        Trace("devices: " + error);
        return 0;
    }
    if (!Opened(fd.get(), name)) return 0;
    std::lock_guard lock(mu_);
    DeviceHandle handle = ++next_;
    if (handle == 0) handle = ++next_;
    open_[handle] = std::make_shared<Open>(std::move(fd), std::string(name));
    return handle;
  }

  DeviceControlResult DeviceControl(DeviceHandle handle, std::uint32_t code, std::span<const std::uint8_t> input,
                                    std::span<std::uint8_t> output) override {
    std::shared_ptr<Open> open;
    {
      std::lock_guard lock(mu_);
      const auto it = open_.find(handle);
      if (it == open_.end()) return {};
      open = it->second;
    }
    if (input.size() > kMaxDeviceInput || output.size() > kMaxDeviceOutput) return {};
    std::lock_guard call(open->mu);  // one call at a time per handle
    if (!open->fd) return {};        // broken by an earlier failure
    dw::FrameReader reader;
    const auto io = ep::Exchange(open->fd.get(),
                                 dw::EncodeControl(code, input, static_cast<std::uint32_t>(output.size())),
                                 Clock::now() + std::chrono::milliseconds(timeout_), nullptr, {}, &reader);
    std::optional<dw::Result> result;
    if (io == ep::IoStatus::kOk) result = dw::DecodeResult(reader.kind(), reader.payload(), output.size());
    if (!result) {
      // The connection is out of step now (or gone): the handle is broken.
      if (io == ep::IoStatus::kTimeout) {
        Trace("devices: " + open->name + " did not answer within " + std::to_string(timeout_) + " ms");
      } else if (io != ep::IoStatus::kClosed) {
        Trace("devices: bad answer from " + open->name + (reader.error().empty() ? "" : ": " + reader.error()));
      }
      open->fd.reset();
      return {};
    }
    if (result->status != dw::Status::kOk) return {};
    if (!result->output.empty()) std::memcpy(output.data(), result->output.data(), result->output.size());
    return {true, static_cast<std::uint32_t>(result->output.size())};
  }

  void CloseDevice(DeviceHandle handle) override {
    std::shared_ptr<Open> open;
    {
      std::lock_guard lock(mu_);
      const auto it = open_.find(handle);
      if (it == open_.end()) return;
      open = std::move(it->second);
      open_.erase(it);
    }
    std::lock_guard call(open->mu);
    open->fd.reset();
  }

 private:
  struct Open {
    Open(ep::Fd f, std::string n) : fd(std::move(f)), name(std::move(n)) {}
    std::mutex mu;
    ep::Fd fd;
    std::string name;
  };

  // Asks the driver whether it serves the new handle (the open frame).
  bool Opened(int fd, std::string_view name) const {
    dw::FrameReader reader;
    const auto io = ep::Exchange(fd, dw::EncodeOpen(), Clock::now() + std::chrono::milliseconds(timeout_), nullptr, {},
                                 &reader);
    std::optional<dw::Result> result;
    if (io == ep::IoStatus::kOk) result = dw::DecodeResult(reader.kind(), reader.payload(), 0);
    if (result && result->status == dw::Status::kOk) return true;
    if (result && result->status == dw::Status::kRefused) {
      Trace("devices: " + std::string(name) + " refused the open: its driver serves as many handles as it can now");
    } else if (io == ep::IoStatus::kTimeout) {
      Trace("devices: " + std::string(name) + " did not answer the open within " + std::to_string(timeout_) + " ms");
    } else {
      Trace("devices: bad answer to the open from " + std::string(name));
    }
    return false;
  }

  void Trace(const std::string& line) const {
    if (trace_) {
      trace_(line);
    } else {
      std::fprintf(stderr, "%s\n", line.c_str());
    }
  }

  const std::string dir_;
  const std::uint32_t timeout_;
  const std::function<void(std::string_view)> trace_;
  std::mutex mu_;  // a leaf
  std::map<DeviceHandle, std::shared_ptr<Open>> open_;
  DeviceHandle next_ = 0;
};

}  // namespace

std::string PosixDeviceDir(const PosixDeviceOptions& options) {
  if (!options.deviceDir.empty()) return options.deviceDir;
  if (const char* dir = std::getenv("HESTARA_DEVICE_DIR"); dir && *dir) return dir;
  return ep::ResolveRuntimeDir({});
}

std::string DeviceFileName(std::string_view deviceName) {
  if (deviceName.starts_with(kDevicePrefix)) deviceName.remove_prefix(kDevicePrefix.size());
  if (deviceName.empty() || deviceName == "." || deviceName == ".." || deviceName.size() > 64) return {};
  for (char c : deviceName) {
    if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x21 || static_cast<unsigned char>(c) > 0x7E) return {};
  }
  return std::string(deviceName);
}

std::unique_ptr<IDevices> CreatePosixDevices(const PosixDeviceOptions& options) {
  return std::make_unique<PosixDevices>(options);
}

}  // namespace hestara::platform
