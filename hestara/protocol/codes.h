#pragma once
// Power-line codes: house letters, units and functions, and the byte values
// of the interface's protocol.
#include <array>
#include <cstdint>
#include <string_view>

namespace hestara {

// House letter index (A = 0 .. P = 15) or unit index (unit 1 = 0 .. 16 = 15)
// to the 4-bit code on the wire.
inline constexpr std::array<std::uint8_t, 16> kCodeOfIndex = {6, 14, 2, 10, 1, 9, 5, 13,
                                                              7, 15, 3, 11, 0, 8, 4, 12};
// 4-bit code to house letter: the character at position c has code c.
inline constexpr std::string_view kLetterOrder = "MECKOGAINFDLPHBJ";
// 4-bit code to unit number (1 to 16).
inline constexpr std::array<std::uint8_t, 16> kUnitOfCode = {13, 5, 3, 11, 15, 7, 1, 9,
                                                             14, 6, 4, 12, 16, 8, 2, 10};

// 4-bit code of a house letter index or a unit index (only the low 4 bits count).
constexpr std::uint8_t CodeOfIndex(unsigned index) { return kCodeOfIndex[index & 0x0F]; }
// Index (0..15) of the house letter with the 4-bit code.
std::uint8_t HouseIndexOfCode(unsigned code);
// Index (0..15) of the unit with the 4-bit code.
constexpr std::uint8_t UnitIndexOfCode(unsigned code) {
  return static_cast<std::uint8_t>(kUnitOfCode[code & 0x0F] - 1);
}
// Position of the letter in "MECKOGAINFDLPHBJ" (its code), 16 when not found.
// Upper-case letters only, as the suite stores them.
std::uint8_t FindLetterCode(char letter);
// Letter of a house index: 'A' + index.
constexpr char HouseLetter(unsigned index) { return static_cast<char>('A' + (index & 0x0F)); }

// The sixteen function names; codes 10 and 11 share "Preset Dim".
std::string_view FunctionName(unsigned code);

// Function codes (low nibble of a function byte).
enum FunctionCode : std::uint8_t {
  kFnAllUnitsOff = 0,
  kFnAllLightsOn = 1,
  kFnOn = 2,
  kFnOff = 3,
  kFnDim = 4,
  kFnBright = 5,
  kFnAllLightsOff = 6,
  kFnExtendedCode = 7,
  kFnHailRequest = 8,
  kFnHailAcknowledge = 9,
  kFnPresetDim0 = 10,
  kFnPresetDim1 = 11,
  kFnExtendedData = 12,
  kFnStatusOn = 13,
  kFnStatusOff = 14,
  kFnStatusRequest = 15,
};

// Byte values of the interface protocol.
inline constexpr std::uint8_t kAddressHeader = 0x04;
inline constexpr std::uint8_t kFunctionHeader = 0x06;
inline constexpr std::uint8_t kExtendedHeader = 0x07;
inline constexpr std::uint8_t kPoll = 0x5A;
inline constexpr std::uint8_t kPollAnswer = 0xC3;
inline constexpr std::uint8_t kPowerFail = 0xA5;
inline constexpr std::uint8_t kMacroNotice = 0x5B;
inline constexpr std::uint8_t kReady = 0x55;
inline constexpr std::uint8_t kPcAck = 0x00;
inline constexpr std::uint8_t kStatusRequest = 0x8B;
inline constexpr std::uint8_t kSetClock = 0x9B;
inline constexpr std::uint8_t kMemoryBlock = 0xFB;
inline constexpr std::uint8_t kRingEnable = 0xEB;
inline constexpr std::uint8_t kRingDisable = 0xDB;

// The five bytes of an extended transmission: header, house code with function
// 7, unit code, then the data byte and the command byte (the high and the low
// byte of value, as "Extended Code 023b" gives data 02, command 3B).
constexpr std::array<std::uint8_t, 5> ExtendedCodeBytes(unsigned houseCode, unsigned unitCode, std::uint32_t value) {
  return {kExtendedHeader, static_cast<std::uint8_t>(((houseCode & 0x0F) << 4) | kFnExtendedCode),
          static_cast<std::uint8_t>(unitCode & 0x0F), static_cast<std::uint8_t>((value >> 8) & 0xFF),
          static_cast<std::uint8_t>(value & 0xFF)};
}

// The function byte of a Preset Dim to a level 0..31 (only the low five bits
// count): the level's low four bits in reverse order in the high nibble,
// function 10, or 11 when bit 4 is set (level 17 gives 0x8B).
constexpr std::uint8_t PresetDimFunction(unsigned level) {
  unsigned reversed = 0;
  for (unsigned bit = 0; bit < 4; ++bit) {
    if ((level >> bit & 1U) != 0) reversed |= 1U << (3 - bit);
  }
  return static_cast<std::uint8_t>(reversed << 4 | ((level & 0x10) != 0 ? kFnPresetDim1 : kFnPresetDim0));
}

}  // namespace hestara
