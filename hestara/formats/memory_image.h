#pragma once
// The interface memory image "macro.~mp": 1024 bytes, the interface memory at
// addresses 0..1023 in 64 blocks of 16 bytes, numbers big-endian.
//
//   0      2   offset of the initiator table (at most 1024)
//   table  3   initiator entries, ended by an entry starting FF FF:
//              byte 0 trigger house code (7..4) / unit code (3..0),
//              byte 1 bit 7 trigger function (1 On, 0 Off), bits 6..0 macro offset high,
//              byte 2 macro offset low
//   macro      one byte not read, the number of elements, the elements:
//              byte 0 house code (7..4) / function code (3..0), bytes 1-2 unit mask
//              (bit c = unit code c), then for Dim/Bright one image dim byte,
//              for Extended Code one byte not read, the data and the command byte
//
// A file shorter than 1024 bytes reads as if the rest were zero; bytes beyond
// 1023 are never read.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace hestara {

inline constexpr int kImageSize = 1024;
inline constexpr int kImageBlockSize = 16;
inline constexpr int kImageBlockCount = 64;
inline constexpr int kBlockTransmissionSize = 19;

// One memory block as sent: 0xFB, address high, address low, 16 data bytes.
using BlockTransmission = std::array<std::uint8_t, kBlockTransmissionSize>;

class MemoryImage {
 public:
  MemoryImage() { bytes_.fill(0); }
  // The first 1024 bytes of data; what is missing reads as zero.
  static MemoryImage FromBytes(std::span<const std::uint8_t> data);

  std::span<const std::uint8_t, kImageSize> Bytes() const { return bytes_; }
  std::span<const std::uint8_t, kImageBlockSize> Block(int block) const;
  bool BlockEmpty(int block) const;  // all 16 bytes zero

  // The blocks of a download after the empty-memory block, in sending order:
  // from the last block that is not empty down to block 0, preceded by a zero
  // block for the block above it when that is not block 63. Empty when the
  // whole image is zero.
  std::vector<BlockTransmission> DownloadBlocks() const;

 private:
  std::array<std::uint8_t, kImageSize> bytes_;
};

// The block that makes the interface memory look empty: FB 00 00 00 02 and
// fourteen FF (initiator table at offset 2, holding only its end mark).
BlockTransmission EmptyMemoryBlock();
BlockTransmission MakeBlockTransmission(int block, std::span<const std::uint8_t, kImageBlockSize> data);

// The macro offset of a macro notice (the two bytes after 0x5B): bits 14..0.
int MacroOffsetOfNotice(const std::uint8_t* notice);
// A macro offset at which the element count lies inside the image (below 1023).
bool MacroOffsetValid(int offset);

// The command lines that replay what the interface ran for a macro notice.
struct InitiatorReplay {
  bool badPointer = false;          // table offset beyond the image
  std::vector<std::string> lines;   // "%c%d %s" for each matching initiator
};
// The initiators whose macro offset is the notice's: "A1 On" / "A1 Off".
InitiatorReplay InitiatorLines(std::span<const std::uint8_t, kImageSize> image, const std::uint8_t* notice);
// The elements of the macro at offset (MacroOffsetValid): address list and
// function (" %s", " %s %03d%%" for Dim/Bright, " %s %02x%02x" for Extended Code).
// Elements without a unit are skipped; an element reaching past byte 1023 ends the list.
std::vector<std::string> MacroElementLines(std::span<const std::uint8_t, kImageSize> image, int offset);

}  // namespace hestara
