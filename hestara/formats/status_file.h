#pragma once
// "Device.sts": the saved device status table. Exactly 5376 bytes, no header,
// little-endian:
//   0     1024  bStatus rows 0..3, 256 bytes each, by status index
//   1024   256  iGroup: 16 x 4 signed 32-bit, house code major, group minor
//   1280  4096  iOutput: 16 x 4 x 16 signed 32-bit, house code, group, unit code
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace hestara {

inline constexpr std::size_t kStatusRowSize = 256;
inline constexpr std::size_t kStatusBytes = 4 * kStatusRowSize;  // 1024
inline constexpr std::size_t kGroupBytes = 16 * 4 * 4;           // 256
inline constexpr std::size_t kOutputBytes = 16 * 4 * 16 * 4;     // 4096
inline constexpr std::size_t kStatusFileSize = kStatusBytes + kGroupBytes + kOutputBytes;  // 5376

// What the file holds, in memory.
struct StatusFileContent {
  std::array<std::array<std::uint8_t, kStatusRowSize>, 4> bStatus{};
  std::array<std::array<std::int32_t, 4>, 16> iGroup{};                     // [house code][group]
  std::array<std::array<std::array<std::int32_t, 16>, 4>, 16> iOutput{};    // [house code][group][unit code]
};

std::array<std::uint8_t, kStatusFileSize> EncodeStatusFile(const StatusFileContent& content);

// Reads the blocks in order (bStatus, iGroup, iOutput), each from the bytes
// that are there: a block read only in part keeps the bytes read, what is
// missing stays zero, and everything after it stays zero. Bytes after the
// first 5376 are ignored. True only when all three blocks were complete.
bool DecodeStatusFile(std::span<const std::uint8_t> bytes, StatusFileContent& content);

}  // namespace hestara
