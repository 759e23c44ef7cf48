#pragma once
// "2way.dev": the list of two-way devices, written by other programs of the
// suite. Any number of bytes, no header; each byte names one device: bits 7..4
// the house letter index (0 = A), bits 3..0 the unit index (0 = unit 1).
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace hestara {

// A list longer than this is read as its first kMaxTwoWayBytes bytes.
inline constexpr std::size_t kMaxTwoWayBytes = 4096;

struct TwoWayDevice {
  char letter;  // 'A' .. 'P'
  int unit;     // 1 .. 16
  bool operator==(const TwoWayDevice&) const = default;
};

TwoWayDevice TwoWayDeviceOf(std::uint8_t byte);
std::vector<TwoWayDevice> ParseTwoWayList(std::span<const std::uint8_t> bytes);
// "%c%d": "B3" for 0x12.
std::string DeviceText(const TwoWayDevice& device);
// The file's name in the working directory.
inline constexpr std::string_view kTwoWayFileName = "2way.dev";
// The command text that asks a two-way device for its status:
// "%c%d Extended Code 023b".
std::string StatusQueryText(const TwoWayDevice& device);

}  // namespace hestara
