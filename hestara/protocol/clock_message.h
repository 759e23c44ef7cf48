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
#include <array>
#include <optional>
#include <string_view>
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

// The RP20T's module code byte of a code such as "A1" or "p16" (house letter
// in either case, unit 1 to 16, nothing after it); nullopt for anything else.
std::optional<std::uint8_t> ModuleCodeByte(std::string_view code);

// The daylight-saving correction of the older bridge's clock: whether the
// clock is sent one hour behind local time. Days of the year count from 0;
// onDay <= day < offDay is inside the saving period, which puts the clock
// back in the northern hemisphere (latitude >= 0), and outside it puts the
// clock back in the southern one.
bool ClockHourBehind(int dayOfYear, double latitude, int onDay, int offDay);

// The RP20T's wake-up timer message: CB 00 00 00 00, then each of the two
// values times 8, taken to 8 bits, with its low 4 bits cleared.
std::array<std::uint8_t, 7> BuildWakeupTimerMessage(int first, int second);

}  // namespace hestara
