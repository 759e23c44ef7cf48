/*
 * Converts the driver's two records to and from the fixed byte layout of the device call. Each
 * field is placed by its offsetof, which the header's static_asserts tie to the wire offsets, so a
 * changed struct stops the build instead of shifting bytes. Single bytes are copied directly,
 * while 32-bit fields go through PutWord and GetWord to stay little-endian on any host.
 */
#include "hestara/protocol/driver_data.h"

#include <cstring>
#include <span>

#include "hestara/protocol/little_endian.h"

namespace hestara {

namespace {

// Writes four bytes, low byte first (0x0401 becomes 01 04 00 00); memcpy means p needs no
// alignment.
void PutWord(std::uint8_t* p, std::uint32_t v) {
  const auto bytes = PackLittleEndian32(v);
  std::memcpy(p, bytes.data(), bytes.size());
}

// Reads exactly four bytes from p, so the caller must have checked the length first.
std::uint32_t GetWord(const std::uint8_t* p) { return ReadLittleEndian32(std::span<const std::uint8_t>(p, 4)); }

}  // namespace

std::array<std::uint8_t, kDrvDataSize> PackDriverData(const tagDRVDATA& data) {
  std::array<std::uint8_t, kDrvDataSize> out{};
  out[offsetof(tagDRVDATA, bTransmitFlags)] = data.bTransmitFlags;
  out[offsetof(tagDRVDATA, bReceivedFlags)] = data.bReceivedFlags;
  out[offsetof(tagDRVDATA, bCheckSum)] = data.bCheckSum;
  out[offsetof(tagDRVDATA, bPos)] = data.bPos;
  // The whole buffer travels, whatever bPos says, which keeps the record at its fixed size.
  std::memcpy(out.data() + offsetof(tagDRVDATA, bBuffer), data.bBuffer, kDrvBufferSize);
  out[offsetof(tagDRVDATA, bInterface)] = data.bInterface;
  out[offsetof(tagDRVDATA, bInformOffset)] = data.bInformOffset;
  return out;
}

std::optional<tagDRVDATA> UnpackDriverData(std::span<const std::uint8_t> bytes) {
  // This test must precede the indexing below, which relies on all 262 bytes being present.
  if (bytes.size() != kDrvDataSize) return std::nullopt;
  tagDRVDATA data;
  data.bTransmitFlags = bytes[offsetof(tagDRVDATA, bTransmitFlags)];
  data.bReceivedFlags = bytes[offsetof(tagDRVDATA, bReceivedFlags)];
  data.bCheckSum = bytes[offsetof(tagDRVDATA, bCheckSum)];
  data.bPos = bytes[offsetof(tagDRVDATA, bPos)];
  std::memcpy(data.bBuffer, bytes.data() + offsetof(tagDRVDATA, bBuffer), kDrvBufferSize);
  data.bInterface = bytes[offsetof(tagDRVDATA, bInterface)];
  data.bInformOffset = bytes[offsetof(tagDRVDATA, bInformOffset)];
  return data;
}

std::array<std::uint8_t, kRegisterCommsSize> PackRegisterComms(const tagREGISTERCOMMS& info) {
  std::array<std::uint8_t, kRegisterCommsSize> out{};
  PutWord(out.data() + offsetof(tagREGISTERCOMMS, hWnd), info.hWnd);
  PutWord(out.data() + offsetof(tagREGISTERCOMMS, uiMessage), info.uiMessage);
  return out;
}

std::optional<tagREGISTERCOMMS> UnpackRegisterComms(std::span<const std::uint8_t> bytes) {
  if (bytes.size() != kRegisterCommsSize) return std::nullopt;
  tagREGISTERCOMMS info;
  info.hWnd = GetWord(bytes.data() + offsetof(tagREGISTERCOMMS, hWnd));
  info.uiMessage = GetWord(bytes.data() + offsetof(tagREGISTERCOMMS, uiMessage));
  return info;
}

}  // namespace hestara
