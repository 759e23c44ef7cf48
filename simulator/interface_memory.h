#pragma once
// The interface's 1024-byte memory: blocks written by the bridge, the
// initiator table and the macros the interface runs itself.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "simulator/frame.h"

namespace rv22t {

inline constexpr int kMemorySize = 1024;

class InterfaceMemory {
 public:
  // Stores bytes from an address; bytes that would lie at 1024 or beyond are
  // dropped. Returns the number stored.
  int Store(int address, const std::uint8_t* bytes, int count);
  const std::array<std::uint8_t, kMemorySize>& Bytes() const { return bytes_; }
  // 2048 lower-case hex digits.
  std::string Hex() const;

  // Offsets (bits 14..0) of the macros whose initiator names this trigger:
  // the address (house code, unit code) and On (true) or Off (false). The
  // table ends at an entry starting FF FF or at the memory's end; a table
  // offset below 2 means there is no table.
  std::vector<int> MacrosFor(std::uint8_t house, std::uint8_t unit, bool on) const;
  // The frames a macro puts on the line: for each element the address of
  // every unit in its mask, then the function (for an extended code, one
  // extended frame per unit). Ends at the image's end or the element count.
  std::vector<Frame> MacroFrames(int offset) const;

 private:
  std::array<std::uint8_t, kMemorySize> bytes_{};
};

}  // namespace rv22t
