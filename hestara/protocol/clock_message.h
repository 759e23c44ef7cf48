#pragma once
// The set-clock message of the interface, for each model of it.
//
//   byte 0  0x9B (0x7B for the RP20T)
//   byte 1  seconds
//   byte 2  minutes, plus 60 in odd hours
//   byte 3  hour / 2
//   byte 4  day of the year (from 0), low 8 bits
//   byte 5  bit 7: bit 8 of the day of the year; bits 6..0: the weekday's bit (Sunday bit 0)
//   byte 6  house code in bits 7..4, timer purge bit 2, clear power bit 1, clear address bit 0
//   byte 7  RP20T only: the code of an address (house code * 16 + unit code)
#include <cstdint>
#include <ctime>
#include <vector>

namespace hestara {

enum class InterfaceModel : std::uint8_t { kRV20T = 1, kRV22T = 2, kRP20T = 3 };

inline constexpr std::uint8_t kSetClockRP20T = 0x7B;

struct ClockFlags {
  bool bClearPower = false;    // byte 6 bit 1
  bool bClearAddress = false;  // byte 6 bit 0
  bool bTimerPurge = false;    // byte 6 bit 2
};

// The message for a local time and a house letter (a character not in
// "MECKOGAINFDLPHBJ" gives code 0): 7 bytes, 8 for the RP20T, whose last byte
// is rp20tAddress.
std::vector<std::uint8_t> BuildClockMessage(const std::tm& local, char chHouse, ClockFlags flags,
                                            InterfaceModel model = InterfaceModel::kRV22T,
                                            std::uint8_t rp20tAddress = 0);

}  // namespace hestara
