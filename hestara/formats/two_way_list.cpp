#include "hestara/formats/two_way_list.h"

#include <algorithm>
#include <charconv>

namespace hestara {

TwoWayDevice TwoWayDeviceOf(std::uint8_t byte) {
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
  // Formatted in one buffer: joining two strings here makes g++ 12 at -O3
  // warn of an overlapping copy that cannot happen (-Wrestrict).
  char text[1 + 12];
  text[0] = device.letter;
  const auto end = std::to_chars(text + 1, text + sizeof text, device.unit).ptr;
  return std::string(text, end);
}

}  // namespace hestara
