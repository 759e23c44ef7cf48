#pragma once
// The decoding of one upload of the interface into its items, written once
// for both bridges' decoders:
//
//   byte 0      n, the number of bytes that follow
//   byte 1      the function/address mask: bit i describes data byte i + 1
//               (1 function, 0 address); bytes after the eighth are addresses
//   bytes 2..n  the data bytes
//
// Dim and Bright carry one byte (the amount 0..210), Extended Code three (unit
// code, data, command); they follow the function byte and are consumed with
// it whatever their mask bits say. Bytes missing at the end of the upload read
// as 0. What each item does (logs, status, macros, hails) is the bridge's.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace hestara {

struct UploadItem {
  int item = 0;           // 1 for the first data byte
  bool function = false;  // a function byte, else an address byte
  // The byte and the three that follow it in the upload (0 past its end).
  std::array<std::uint8_t, 4> bytes{};
  int extra = 0;  // bytes consumed with it: 1 Dim/Bright, 3 Extended Code, else 0

  std::uint8_t Byte() const { return bytes[0]; }
  unsigned HouseCode() const { return bytes[0] >> 4; }
  unsigned LowNibble() const { return bytes[0] & 0x0F; }
};

// The texts of the decoded lines. The serial bridge keeps them in its string
// table (4237..4241); the older bridge has no such entries and uses
// kUploadLineFormats, the same texts.
struct UploadLineFormats {
  const char* address = "Item %d: %c%d";                               // 4237
  const char* function = "Item %d: %c %s";                             // 4238
  const char* level = " Level = %d";                                   // 4239
  const char* extended = ": Device code %d, Data %02x, Command %02x";  // 4240
  const char* presetDim = "Item %d: %c %s Value = %d";                 // 4241
};
inline constexpr UploadLineFormats kUploadLineFormats{};

// The items of an upload (count byte first). A buffer shorter than its count
// says reads as if the rest were 0; an empty buffer has no items.
std::vector<UploadItem> UploadItems(std::span<const std::uint8_t> upload);

}  // namespace hestara
