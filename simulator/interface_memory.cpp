/*
 * Keeps the interface's memory image and reads it as two linked structures: a table of three-byte
 * initiators, found through the pointer in bytes 0 and 1, and the macros those entries point to. A
 * trigger goes through MacrosFor to get offsets, and each offset goes through MacroFrames to get
 * the frames to send. Both readers check bounds as they go, so a partly written image yields fewer
 * frames or none.
 */
#include "simulator/interface_memory.h"

#include <algorithm>
#include <cstdio>

#include "hestara/protocol/codes.h"

namespace rv22t {

int InterfaceMemory::Store(int address, const std::uint8_t* bytes, int count) {
  int stored = 0;
  for (int i = 0; i < count; ++i) {
    const int at = address + i;
    // Tested byte by byte, so a block may overlap an edge: 8 bytes at address 1020 store 4 and
    // return 4.
    if (at < 0 || at >= kMemorySize) continue;
    bytes_[static_cast<std::size_t>(at)] = bytes[i];
    ++stored;
  }
  return stored;
}

std::string InterfaceMemory::Hex() const {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(kMemorySize * 2);
  for (auto b : bytes_) {
    hex += kDigits[b >> 4];
    hex += kDigits[b & 0x0F];
  }
  return hex;
}

std::vector<int> InterfaceMemory::MacrosFor(std::uint8_t house, std::uint8_t unit, bool on) const {
  std::vector<int> offsets;
  const int table = bytes_[0] << 8 | bytes_[1];
  // The table lies after its own pointer; a memory never written (offset 0)
  // has none.
  if (table < 2) return offsets;
  // House code 6 and unit code 2 make 0x62. In the entry 62 81 20, the top bit of 81 means On and
  // the rest gives offset 0x120.
  const auto trigger = static_cast<std::uint8_t>((house & 0x0F) << 4 | (unit & 0x0F));
  for (int at = table; at + 2 < kMemorySize; at += 3) {
    const auto b0 = bytes_[static_cast<std::size_t>(at)];
    const auto b1 = bytes_[static_cast<std::size_t>(at + 1)];
    const auto b2 = bytes_[static_cast<std::size_t>(at + 2)];
    // Must come before the match, because house 15, unit 15 with On would otherwise accept the end
    // mark as an entry.
    if (b0 == 0xFF && b1 == 0xFF) break;
    if (b0 == trigger && ((b1 & 0x80) != 0) == on) offsets.push_back((b1 & 0x7F) << 8 | b2);
  }
  return offsets;
}

std::vector<Frame> InterfaceMemory::MacroFrames(int offset) const {
  std::vector<Frame> frames;
  if (offset < 0 || offset + 1 >= kMemorySize) return frames;
  // The element count is the macro's second byte; the first is not read here.
  int count = bytes_[static_cast<std::size_t>(offset + 1)];
  int at = offset + 2;
  while (count-- > 0) {
    if (at + 2 >= kMemorySize) break;
    const auto head = bytes_[static_cast<std::size_t>(at)];
    const std::uint8_t house = head >> 4;
    const std::uint8_t function = head & 0x0F;
    const int mask = bytes_[static_cast<std::size_t>(at + 1)] << 8 | bytes_[static_cast<std::size_t>(at + 2)];
    // The length depends on the function, so a wrong one would misread every later element.
    const int length = (function == hestara::kFnDim || function == hestara::kFnBright) ? 4
                       : function == hestara::kFnExtendedCode                          ? 6
                                                                                        : 3;
    if (at + length > kMemorySize) break;
    // An empty mask sends nothing, not even the function, but the element is still stepped over.
    if (mask != 0) {
      if (function == hestara::kFnExtendedCode) {
        const auto data = bytes_[static_cast<std::size_t>(at + 4)];
        const auto command = bytes_[static_cast<std::size_t>(at + 5)];
        for (std::uint8_t c = 0; c < 16; ++c) {
          if (mask & (1 << c)) frames.push_back(Frame::Extended(house, c, data, command));
        }
      } else {
        for (std::uint8_t c = 0; c < 16; ++c) {
          if (mask & (1 << c)) frames.push_back(Frame::Address(house, c));
        }
        std::uint8_t dims = 0;
        if (length == 4) {
          const auto image = bytes_[static_cast<std::size_t>(at + 3)];
          // Pre-brighten: bring the lamps to full first.
          if (image & 0x80) frames.push_back(Frame::Function(house, hestara::kFnBright, kFullBrightSteps));
          // The low seven bits are the dim steps, capped at 31: 0xA8 pre-brightens, then its 40
          // steps become 31.
          dims = static_cast<std::uint8_t>(std::min(image & 0x7F, 31));
        }
        frames.push_back(Frame::Function(house, function, dims));
      }
    }
    at += length;
  }
  return frames;
}

}  // namespace rv22t
