// The driver devices on Windows: not served yet. Opening one fails as for a
// device that is not there, and serving one says why.
#include "platform/devices.h"
#include "platform/platform_factory.h"

namespace hestara::platform {
namespace {

class NoDevices final : public IDevices {
 public:
  DeviceHandle OpenDevice(std::string_view) override { return 0; }
  DeviceControlResult DeviceControl(DeviceHandle, std::uint32_t, std::span<const std::uint8_t>,
                                    std::span<std::uint8_t>) override {
    return {};
  }
  void CloseDevice(DeviceHandle) override {}
};

}  // namespace

std::unique_ptr<IDevices> MakeDevices(const DeviceOptions&) { return std::make_unique<NoDevices>(); }

std::unique_ptr<IDeviceHost> ServeDevice(const DeviceOptions&, std::string_view deviceName, IDeviceDriver&,
                                         std::string* error) {
  if (error) *error = "serving the device " + std::string(deviceName) + " is not available on Windows yet";
  return nullptr;
}

bool IsDeviceName(std::string_view deviceName) {
  return deviceName.size() > kDevicePrefix.size() && deviceName.substr(0, kDevicePrefix.size()) == kDevicePrefix &&
         deviceName.find_first_of("\\/", kDevicePrefix.size()) == std::string_view::npos;
}

}  // namespace hestara::platform
