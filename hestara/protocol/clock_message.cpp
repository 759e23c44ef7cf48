#include "hestara/protocol/clock_message.h"

#include "hestara/protocol/codes.h"

namespace hestara {

std::vector<std::uint8_t> BuildClockMessage(const std::tm& local, char chHouse, ClockFlags flags,
                                            InterfaceModel model, std::uint8_t rp20tAddress) {
  const int hour = local.tm_hour;
  const int yday = local.tm_yday;
  const int house = FindLetterCode(chHouse) & 0x0F;  // not found (16) gives 0
  std::vector<std::uint8_t> m(model == InterfaceModel::kRP20T ? 8 : 7);
  m[0] = model == InterfaceModel::kRP20T ? kSetClockRP20T : kSetClock;
  m[1] = static_cast<std::uint8_t>(local.tm_sec);
  m[2] = static_cast<std::uint8_t>(local.tm_min + 60 * (hour % 2));
  m[3] = static_cast<std::uint8_t>(hour / 2);
  m[4] = static_cast<std::uint8_t>(yday & 0xFF);
  m[5] = static_cast<std::uint8_t>(((yday >> 8) & 1) << 7 | ((1 << (local.tm_wday & 7)) & 0x7F));
  m[6] = static_cast<std::uint8_t>(house << 4 | (flags.bTimerPurge ? 4 : 0) | (flags.bClearPower ? 2 : 0) |
                                   (flags.bClearAddress ? 1 : 0));
  if (model == InterfaceModel::kRP20T) m[7] = rp20tAddress;
  return m;
}

}  // namespace hestara
