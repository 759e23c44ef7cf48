#pragma once
// The interface's clock and wake-up timer messages, built from a local time
// and the settings' values, for every interface model. Pure: the callers
// read the clock and the settings.
//
// Set-clock message (7 bytes; the RP20T adds an eighth, its module code):
//   0  lead byte: 0x9B, 0x7B for the RP20T
//   1  seconds
//   2  minutes + 60 * (hour mod 2)
//   3  hour / 2
//   4  day of the year (from 0), bits 7..0
//   5  bit 7: bit 8 of the day of the year; bits 6..0: 1 << weekday (Sunday 0)
//   6  bits 7..4 the house code; bit 2 timer purge, bit 1 clear power,
//      bit 0 clear address
//   7  (RP20T) house code * 16 + unit code of the module code ("A1": 0x66)
#include <array>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string_view>

namespace hestara {

struct ClockFlags {
  bool bClearPower = false;    // byte 6 bit 1
  bool bClearAddress = false;  // byte 6 bit 0
  bool bTimerPurge = false;    // byte 6 bit 2
};

// The lead byte of the set-clock message for an interface model (the
// bInterface values of driver_data.h).
std::uint8_t ClockLeadByte(std::uint8_t model);

// The set-clock message for a local time and a house letter (a character not
// in "MECKOGAINFDLPHBJ" gives code 0).
std::array<std::uint8_t, 7> BuildClockMessage(const std::tm& local, char chHouse, ClockFlags flags,
                                              std::uint8_t leadByte = 0x9B);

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
