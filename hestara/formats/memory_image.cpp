/*
 * Holds the interface memory image, cuts it into block transmissions for a download, and turns a
 * macro notice back into command lines. For a notice, InitiatorLines searches the initiator table
 * for the triggers that lead to the notice's macro offset, and MacroElementLines decodes the
 * elements stored at that offset. MacroOffsetOfNotice supplies the offset and MacroOffsetValid
 * guards it. Offsets and lengths come from the image data, so both decoders check them against the
 * image size before reading.
 */
#include "hestara/formats/memory_image.h"

#include <algorithm>
#include <cstdio>

#include "hestara/levels/dim_levels.h"
#include "hestara/protocol/codes.h"

namespace hestara {

namespace {
constexpr std::uint8_t kBlockStart = 0xFB;

// Bytes one element occupies, counting its first byte and the two mask bytes. MacroElementLines
// steps by this, so a wrong length would misread every element after it.
int ElementLength(int function) {
  switch (function) {
    case kFnDim:
    case kFnBright:
      return 4;
    case kFnExtendedCode:
      return 6;
    default:
      return 3;
  }
}
}  // namespace

MemoryImage MemoryImage::FromBytes(std::span<const std::uint8_t> data) {
  MemoryImage image;
  std::copy_n(data.begin(), std::min<std::size_t>(data.size(), kImageSize), image.bytes_.begin());
  return image;
}

std::span<const std::uint8_t, kImageBlockSize> MemoryImage::Block(int block) const {
  // The mask wraps block numbers into 0..63, keeping the view inside the array.
  return std::span<const std::uint8_t, kImageBlockSize>(bytes_.data() + (block & 63) * kImageBlockSize,
                                                        kImageBlockSize);
}

bool MemoryImage::BlockEmpty(int block) const {
  const auto b = Block(block);
  return std::all_of(b.begin(), b.end(), [](std::uint8_t v) { return v == 0; });
}

std::vector<BlockTransmission> MemoryImage::DownloadBlocks() const {
  std::vector<BlockTransmission> blocks;
  // Search down for the last block with data; top ends at -1 when there is none. If block 4 is the
  // last one, the result is a zero block 5, then 4, 3, 2, 1, 0. Zero blocks below top are sent
  // too.
  int top = kImageBlockCount - 1;
  while (top >= 0 && BlockEmpty(top)) --top;
  if (top < 0) return blocks;
  if (top != kImageBlockCount - 1) {
    const std::array<std::uint8_t, kImageBlockSize> zero{};
    blocks.push_back(MakeBlockTransmission(top + 1, zero));
  }
  for (int b = top; b >= 0; --b) blocks.push_back(MakeBlockTransmission(b, Block(b)));
  return blocks;
}

BlockTransmission EmptyMemoryBlock() {
  BlockTransmission t{};
  t.fill(0xFF);
  t[0] = kBlockStart;
  t[1] = 0x00;
  t[2] = 0x00;
  t[3] = 0x00;
  t[4] = 0x02;
  return t;
}

BlockTransmission MakeBlockTransmission(int block, std::span<const std::uint8_t, kImageBlockSize> data) {
  BlockTransmission t{};
  // Block 17 starts at 272 = 0x0110, so its address bytes are 01 10.
  const int address = (block & 63) * kImageBlockSize;
  t[0] = kBlockStart;
  t[1] = static_cast<std::uint8_t>(address >> 8);
  t[2] = static_cast<std::uint8_t>(address & 0xFF);
  std::copy(data.begin(), data.end(), t.begin() + 3);
  return t;
}

// The notice is big-endian and its top bit is dropped: 81 20 gives 0x0120 = 288.
int MacroOffsetOfNotice(const std::uint8_t* notice) { return ((notice[0] << 8) | notice[1]) & 0x7FFF; }

bool MacroOffsetValid(int offset) { return offset >= 0 && offset + 1 < kImageSize; }

InitiatorReplay InitiatorLines(std::span<const std::uint8_t, kImageSize> image, const std::uint8_t* notice) {
  InitiatorReplay replay;
  const int table = image[0] * 256 + image[1];
  // A table at exactly 1024 is accepted and simply holds no entries, because the loop below does
  // not run.
  if (table > kImageSize) {
    replay.badPointer = true;
    return replay;
  }
  // An entry is three bytes, so the last possible start is 1021; the bound also ends a table that
  // has no end mark.
  for (int e = table; e < kImageSize - 2; e += 3) {
    if (image[e] == 0xFF && image[e + 1] == 0xFF) break;
    // Bit 7 of the entry is the On/Off trigger and is left out of the comparison. For a notice 01
    // 20, entries ending in 81 20 and 01 20 both match and give an "On" and an "Off" line.
    if ((image[e + 1] & 0x7F) != (notice[0] & 0x7F) || image[e + 2] != notice[1]) continue;
    char text[16];
    std::snprintf(text, sizeof text, "%c%d %s", kLetterOrder[image[e] >> 4], kUnitOfCode[image[e] & 0x0F],
                  (image[e + 1] & 0x80) ? "On" : "Off");
    replay.lines.emplace_back(text);
  }
  return replay;
}

std::vector<std::string> MacroElementLines(std::span<const std::uint8_t, kImageSize> image, int offset) {
  std::vector<std::string> lines;
  if (!MacroOffsetValid(offset)) return lines;
  int count = image[offset + 1];
  int pos = offset + 2;
  // The count is a byte from the image and can promise more elements than fit, so the position is
  // checked as well.
  while (count-- > 0 && pos < kImageSize) {
    const int function = image[pos] & 0x0F;
    const int length = ElementLength(function);
    if (pos + length > kImageSize) break;
    const char letter = kLetterOrder[image[pos] >> 4];
    const int mask = image[pos + 1] * 256 + image[pos + 2];
    std::string text;
    char item[8];
    for (int c = 0; c < 16; ++c) {
      // Bits are visited by unit code, not unit number, so the addresses come out in the order of
      // kUnitOfCode.
      if (mask & (1 << c)) {
        std::snprintf(item, sizeof item, "%c%d,", letter, kUnitOfCode[c]);
        text += item;
      }
    }
    // An empty mask yields no line, but pos still advances past the element below. Otherwise the
    // last comma is removed before the function is added.
    if (!text.empty()) {
      text.pop_back();
      const std::string_view name = FunctionName(static_cast<unsigned>(function));
      char tail[48];
      if (function == kFnExtendedCode) {
        // Byte 3 is passed over; bytes 4 and 5 print as four hex digits, so 02 and 3B become
        // "023b", the form StatusQueryText uses.
        std::snprintf(tail, sizeof tail, " %.*s %02x%02x", static_cast<int>(name.size()), name.data(),
                      image[pos + 4], image[pos + 5]);
      } else if (function == kFnDim || function == kFnBright) {
        std::snprintf(tail, sizeof tail, " %.*s %03d%%", static_cast<int>(name.size()), name.data(),
                      ImageDimToPercent(image[pos + 3]));
      } else {
        std::snprintf(tail, sizeof tail, " %.*s", static_cast<int>(name.size()), name.data());
      }
      text += tail;
      lines.push_back(std::move(text));
    }
    pos += length;
  }
  return lines;
}

}  // namespace hestara
