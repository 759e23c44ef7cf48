/*
 * Converts the device status table between its in-memory arrays and the fixed file layout.
 * Encoding and decoding each walk one pointer through the three blocks in the same nested order,
 * so a change to one loop must be matched in the other and in the size constants.
 */
#include "hestara/formats/status_file.h"

#include <algorithm>

#include "hestara/protocol/little_endian.h"

namespace hestara {

namespace {

void PutInt32(std::uint8_t* out, std::int32_t value) {
  const auto bytes = PackLittleEndian32(static_cast<std::uint32_t>(value));
  std::copy(bytes.begin(), bytes.end(), out);
}

std::int32_t GetInt32(const std::uint8_t* in) { return static_cast<std::int32_t>(ReadLittleEndian32({in, 4})); }

}  // namespace

std::array<std::uint8_t, kStatusFileSize> EncodeStatusFile(const StatusFileContent& content) {
  std::array<std::uint8_t, kStatusFileSize> out{};
  std::uint8_t* p = out.data();
  // std::copy returns the position after the row, which moves p on to the next block.
  for (const auto& row : content.bStatus) p = std::copy(row.begin(), row.end(), p);
  for (const auto& house : content.iGroup) {
    for (const auto value : house) {
      PutInt32(p, value);
      p += 4;
    }
  }
  for (const auto& house : content.iOutput) {
    for (const auto& group : house) {
      for (const auto value : group) {
        PutInt32(p, value);
        p += 4;
      }
    }
  }
  return out;
}

bool DecodeStatusFile(std::span<const std::uint8_t> bytes, StatusFileContent& content) {
  // Zero-filled image of the file: missing bytes read as zero, exactly as a
  // block that was read only in part keeps what it got.
  std::array<std::uint8_t, kStatusFileSize> image{};
  // A short file can end inside a number: with 1026 bytes, iGroup[0][0] keeps its two low bytes
  // and its high bytes are zero.
  const std::size_t got = std::min(bytes.size(), kStatusFileSize);
  std::copy_n(bytes.begin(), got, image.begin());

  const std::uint8_t* p = image.data();
  // All of content is overwritten even when the result is false, so earlier values do not survive
  // a short file.
  for (auto& row : content.bStatus) {
    std::copy_n(p, kStatusRowSize, row.begin());
    p += kStatusRowSize;
  }
  for (auto& house : content.iGroup) {
    for (auto& value : house) {
      value = GetInt32(p);
      p += 4;
    }
  }
  for (auto& house : content.iOutput) {
    for (auto& group : house) {
      for (auto& value : group) {
        value = GetInt32(p);
        p += 4;
      }
    }
  }
  return got == kStatusFileSize;
}

}  // namespace hestara
