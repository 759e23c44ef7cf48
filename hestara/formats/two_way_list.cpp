/*
 * Expands the packed device bytes into letter and unit pairs and formats them as command text,
 * keeping the file's order and any duplicates.
 */
#include "hestara/formats/two_way_list.h"

#include <algorithm>

namespace hestara {

TwoWayDevice TwoWayDeviceOf(std::uint8_t byte) {
  // Both nibbles cover their whole range, so no byte is invalid: 0x00 is A1 and 0xFF is P16.
  return {static_cast<char>('A' + (byte >> 4)), (byte & 0x0F) + 1};
}

std::vector<TwoWayDevice> ParseTwoWayList(std::span<const std::uint8_t> bytes) {
  std::vector<TwoWayDevice> devices;
  const auto n = std::min(bytes.size(), kMaxTwoWayBytes);
  devices.reserve(n);
  for (std::size_t i = 0; i < n; ++i) devices.push_back(TwoWayDeviceOf(bytes[i]));
  return devices;
}

std::string DeviceText(const TwoWayDevice& device) {
  return std::string(1, device.letter) + std::to_string(device.unit);
}

std::string StatusQueryText(const TwoWayDevice& device) { return DeviceText(device) + " Extended Code 023b"; }

}  // namespace hestara
