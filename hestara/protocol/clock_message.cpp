/*
 * Packs clock settings, a module code and timer values into the bytes the interface takes, and
 * decides from the date and latitude whether the clock is an hour behind. The functions only
 * compute: sending the bytes and supplying the local time are left to the caller.
 */
#include "hestara/protocol/clock_message.h"

#include "hestara/protocol/codes.h"
#include "hestara/protocol/driver_data.h"

namespace hestara {

std::vector<std::uint8_t> BuildClockMessage(const std::tm& local, char chHouse, ClockFlags flags,
                                            InterfaceModel model, std::uint8_t rp20tAddress) {
  const int hour = local.tm_hour;
  const int yday = local.tm_yday;
  const int house = FindLetterCode(chHouse) & 0x0F;  // not found (16) gives 0
  std::vector<std::uint8_t> m(model == InterfaceModel::kRP20T ? 8 : 7);
  m[0] = model == InterfaceModel::kRP20T ? kSetClockRP20T : kSetClock;
  m[1] = static_cast<std::uint8_t>(local.tm_sec);
  // Hours travel in pairs, the odd hour as 60 extra minutes: 15:20 gives 80 here and 7 in the next
  // byte.
  m[2] = static_cast<std::uint8_t>(local.tm_min + 60 * (hour % 2));
  m[3] = static_cast<std::uint8_t>(hour / 2);
  m[4] = static_cast<std::uint8_t>(yday & 0xFF);
  // Bit 7 is the ninth bit of the day of the year, so day 300 is 44 in m[4] plus this bit; below
  // it one bit marks the weekday, Sunday being bit 0.
  m[5] = static_cast<std::uint8_t>(((yday >> 8) & 1) << 7 | ((1 << (local.tm_wday & 7)) & 0x7F));
  m[6] = static_cast<std::uint8_t>(house << 4 | (flags.bTimerPurge ? 4 : 0) | (flags.bClearPower ? 2 : 0) |
                                   (flags.bClearAddress ? 1 : 0));
  if (model == InterfaceModel::kRP20T) m[7] = rp20tAddress;
  return m;
}

std::optional<std::uint8_t> ModuleCodeByte(std::string_view code) {
  if (code.size() < 2 || code.size() > 3) return std::nullopt;
  const char letter = static_cast<char>(code[0] & ~0x20);
  if (letter < 'A' || letter > 'P') return std::nullopt;
  int unit = 0;
  for (char c : code.substr(1)) {
    if (c < '0' || c > '9') return std::nullopt;
    unit = unit * 10 + (c - '0');
  }
  if (unit < 1 || unit > 16) return std::nullopt;
  return static_cast<std::uint8_t>(CodeOfIndex(static_cast<unsigned>(letter - 'A')) << 4 |
                                   CodeOfIndex(static_cast<unsigned>(unit - 1)));
}

bool ClockHourBehind(int dayOfYear, double latitude, int onDay, int offDay) {
  // The range is half open: onDay counts as inside, offDay does not. A negative latitude inverts
  // the answer, and the equator counts as north.
  const bool inside = onDay <= dayOfYear && dayOfYear < offDay;
  return latitude >= 0 ? inside : !inside;
}

std::array<std::uint8_t, 7> BuildWakeupTimerMessage(int first, int second) {
  // Halves the value into the high four bits, so 4 and 5 both give 0x20, and 32 wraps to 0.
  const auto scaled = [](int v) { return static_cast<std::uint8_t>(static_cast<unsigned>(v) * 8u & 0xF0u); };
  return {kWakeupTimerRp20, 0, 0, 0, 0, scaled(first), scaled(second)};
}

}  // namespace hestara
