#pragma once
// 32-bit and 16-bit values in the memory order of the suite's peers and files
// (little-endian): copy-data payloads, the notices' values, the status file,
// the event log, the comms driver's records and the interface's status reply.
#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

namespace hestara {

constexpr std::array<std::uint8_t, 4> PackLittleEndian32(std::uint32_t value) {
  return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
          static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

constexpr std::array<std::uint8_t, 2> PackLittleEndian16(std::uint16_t value) {
  return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8)};
}

// The first two bytes; bytes missing from a shorter span count 0.
constexpr std::uint16_t ReadLittleEndian16(std::span<const std::uint8_t> bytes) {
  std::uint16_t value = 0;
  const std::size_t n = std::min<std::size_t>(bytes.size(), 2);
  for (std::size_t i = 0; i < n; ++i) value = static_cast<std::uint16_t>(value | bytes[i] << (8 * i));
  return value;
}

// The first four bytes; bytes missing from a shorter span count 0.
constexpr std::uint32_t ReadLittleEndian32(std::span<const std::uint8_t> bytes) {
  std::uint32_t value = 0;
  const std::size_t n = std::min<std::size_t>(bytes.size(), 4);
  for (std::size_t i = 0; i < n; ++i) value |= static_cast<std::uint32_t>(bytes[i]) << (8 * i);
  return value;
}

}  // namespace hestara
