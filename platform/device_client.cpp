#include "platform/device_client.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>

namespace hestara::platform {
namespace {

namespace dw = posix::device_wire;
using Clock = std::chrono::steady_clock;

class ClientDevices final : public IDevices {
 public:
  ClientDevices(ConnectDevice connect, std::uint32_t callTimeoutMs, TraceFunction trace)
      : connect_(std::move(connect)), timeout_(std::max<std::uint32_t>(callTimeoutMs, 1)), trace_(std::move(trace)) {}

  DeviceHandle OpenDevice(std::string_view name) override {
    const std::string file = DeviceFileName(name);
    if (file.empty()) {
      if (name.starts_with(kDevicePrefix)) name.remove_prefix(kDevicePrefix.size());
      Trace("devices: \"" + std::string(name) + "\" is not a device name");
      return 0;
    }
    std::unique_ptr<IDeviceLine> line = connect_(file);
    if (!line || !Opened(*line, file)) return 0;
    std::lock_guard lock(mutex_);
    DeviceHandle handle = ++next_;
    if (handle == 0) handle = ++next_;
    open_[handle] = std::make_shared<Open>(std::move(line), file);
    return handle;
  }

  DeviceControlResult DeviceControl(DeviceHandle handle, std::uint32_t code, std::span<const std::uint8_t> input,
                                    std::span<std::uint8_t> output) override {
    std::shared_ptr<Open> open;
    {
      std::lock_guard lock(mutex_);
      const auto it = open_.find(handle);
      if (it == open_.end()) return {};
      open = it->second;
    }
    if (input.size() > kMaxDeviceInput || output.size() > kMaxDeviceOutput) return {};
    std::lock_guard call(open->mutex);  // one call at a time per handle
    if (!open->line) return {};         // broken by an earlier failure
    dw::FrameReader reader;
    const DeviceIo io = open->line->Exchange(dw::EncodeControl(code, input, static_cast<std::uint32_t>(output.size())),
                                             Deadline(), reader);
    std::optional<dw::Result> result;
    if (io == DeviceIo::kOk && reader.state() == dw::FrameReader::State::kComplete) {
      result = dw::DecodeResult(reader.kind(), reader.payload(), output.size());
    }
    if (!result) {
      // The connection is out of step now (or gone): the handle is broken.
      if (io == DeviceIo::kTimeout) {
        Trace("devices: " + open->name + " did not answer within " + std::to_string(timeout_) + " ms");
      } else if (io != DeviceIo::kClosed) {
        Trace("devices: bad answer from " + open->name + (reader.error().empty() ? "" : ": " + reader.error()));
      }
      open->line.reset();
      return {};
    }
    if (result->status != dw::Status::kOk) return {};
    if (!result->output.empty()) std::memcpy(output.data(), result->output.data(), result->output.size());
    return {true, static_cast<std::uint32_t>(result->output.size())};
  }

  void CloseDevice(DeviceHandle handle) override {
    std::shared_ptr<Open> open;
    {
      std::lock_guard lock(mutex_);
      const auto it = open_.find(handle);
      if (it == open_.end()) return;
      open = std::move(it->second);
      open_.erase(it);
    }
    std::lock_guard call(open->mutex);
    open->line.reset();
  }

 private:
  struct Open {
    Open(std::unique_ptr<IDeviceLine> l, std::string n) : line(std::move(l)), name(std::move(n)) {}
    std::mutex mutex;  // held for a whole call; guards line
    std::unique_ptr<IDeviceLine> line;
    const std::string name;
  };

  Clock::time_point Deadline() const { return Clock::now() + std::chrono::milliseconds(timeout_); }

  // Asks the driver whether it serves the new handle (the open frame).
  bool Opened(IDeviceLine& line, const std::string& name) const {
    dw::FrameReader reader;
    const DeviceIo io = line.Exchange(dw::EncodeOpen(), Deadline(), reader);
    std::optional<dw::Result> result;
    if (io == DeviceIo::kOk && reader.state() == dw::FrameReader::State::kComplete) {
      result = dw::DecodeResult(reader.kind(), reader.payload(), 0);
    }
    if (result && result->status == dw::Status::kOk) return true;
    if (result && result->status == dw::Status::kRefused) {
      Trace("devices: " + name + " refused the open: its driver serves as many handles as it can now");
    } else if (io == DeviceIo::kTimeout) {
      Trace("devices: " + name + " did not answer the open within " + std::to_string(timeout_) + " ms");
    } else {
      Trace("devices: bad answer to the open from " + name);
    }
    return false;
  }

  void Trace(const std::string& line) const { TraceLine(trace_, line); }

  const ConnectDevice connect_;
  const std::uint32_t timeout_;
  const TraceFunction trace_;
  std::mutex mutex_;  // a leaf: guards open_ and next_
  std::map<DeviceHandle, std::shared_ptr<Open>> open_;
  DeviceHandle next_ = 0;
};

}  // namespace

std::unique_ptr<IDevices> MakeDeviceClient(ConnectDevice connect, std::uint32_t callTimeoutMs, TraceFunction trace) {
  return std::make_unique<ClientDevices>(std::move(connect), callTimeoutMs, std::move(trace));
}

std::string DeviceFileName(std::string_view deviceName) {
  if (deviceName.starts_with(kDevicePrefix)) deviceName.remove_prefix(kDevicePrefix.size());
  if (deviceName.empty() || deviceName == "." || deviceName == ".." || deviceName.size() > 64) return {};
  for (const char c : deviceName) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || u < 0x21 || u > 0x7E) return {};
  }
  return std::string(deviceName);
}

}  // namespace hestara::platform
