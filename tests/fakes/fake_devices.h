#pragma once
// Devices for unit tests: which names open, what each call answers, every
// call recorded. A device's driver can go away: its open handles then fail
// every call, as the real service's do, until the device is opened again.
#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/devices.h"

namespace hestara::fakes {

class FakeDevices final : public platform::IDevices {
 public:
  struct Call {
    std::string device;
    std::uint32_t code = 0;
    std::vector<std::uint8_t> input;
    bool ok = false;
  };

  platform::DeviceHandle OpenDevice(std::string_view name) override {
    opens.emplace_back(name);
    auto it = devices_.find(std::string(name));
    if (it == devices_.end() || !it->second.running) return 0;
    const platform::DeviceHandle handle = next_++;
    handles_[handle] = Handle{std::string(name), it->second.generation};
    return handle;
  }

  platform::DeviceControlResult DeviceControl(platform::DeviceHandle handle, std::uint32_t code,
                                              std::span<const std::uint8_t> input,
                                              std::span<std::uint8_t> output) override {
    Call call;
    call.code = code;
    call.input.assign(input.begin(), input.end());
    platform::DeviceControlResult result;
    auto h = handles_.find(handle);
    if (h != handles_.end()) {
      call.device = h->second.device;
      Device& d = devices_[h->second.device];
      const bool alive = d.running && d.generation == h->second.generation;
      if (alive && !d.refused.contains(code)) {
        result.ok = true;
        if (code == 6) d.readBlock = call.input;  // the driver keeps the block it is given
        if (code == 5) {
          const std::size_t n = std::min(output.size(), d.readBlock.size());
          std::copy_n(d.readBlock.begin(), n, output.begin());
          result.returned = static_cast<std::uint32_t>(d.shortRead.value_or(n));
        }
      }
    }
    call.ok = result.ok;
    calls.push_back(call);
    return result;
  }

  void CloseDevice(platform::DeviceHandle handle) override {
    closes.push_back(handle);
    handles_.erase(handle);
  }

  // --- for the test ---
  void AddDevice(const std::string& name) { devices_[name].running = true; }
  // The driver ends: opens fail, open handles fail for good.
  void StopDriver(const std::string& name) {
    devices_[name].running = false;
    ++devices_[name].generation;
  }
  void StartDriver(const std::string& name) { devices_[name].running = true; }
  void Refuse(const std::string& name, std::uint32_t code, bool refused = true) {
    if (refused) {
      devices_[name].refused.insert(code);
    } else {
      devices_[name].refused.erase(code);
    }
  }
  // What code 5 returns (and, when set, a returned count other than the size).
  void SetReadBlock(const std::string& name, std::vector<std::uint8_t> block,
                    std::optional<std::uint32_t> shortRead = std::nullopt) {
    devices_[name].readBlock = std::move(block);
    devices_[name].shortRead = shortRead;
  }
  std::size_t OpenHandles() const { return handles_.size(); }
  std::vector<Call> CallsWith(std::uint32_t code) const {
    std::vector<Call> out;
    for (const auto& c : calls) {
      if (c.code == code) out.push_back(c);
    }
    return out;
  }

  std::vector<std::string> opens;
  std::vector<platform::DeviceHandle> closes;
  std::vector<Call> calls;

 private:
  struct Device {
    bool running = false;
    unsigned generation = 0;
    std::set<std::uint32_t> refused;
    std::vector<std::uint8_t> readBlock;
    std::optional<std::uint32_t> shortRead;
  };
  struct Handle {
    std::string device;
    unsigned generation = 0;
  };
  std::map<std::string, Device> devices_;
  std::map<platform::DeviceHandle, Handle> handles_;
  platform::DeviceHandle next_ = 0x100;
};

}  // namespace hestara::fakes
