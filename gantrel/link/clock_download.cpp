#include "gantrel/link/clock_download.h"

#include "hestara/protocol/codes.h"
#include "hestara/protocol/command.h"
#include "platform/clock.h"
#include "platform/settings.h"

namespace gantrel {

std::array<std::uint8_t, 7> BuildClockMessage(const std::tm& local, char chHouse, ClockFlags flags) {
  const int hour = local.tm_hour;
  const int yday = local.tm_yday;
  const int house = hestara::FindLetterCode(chHouse) & 0x0F;  // not found (16) gives 0
  std::array<std::uint8_t, 7> m{};
  m[0] = hestara::kSetClock;
  m[1] = static_cast<std::uint8_t>(local.tm_sec);
  m[2] = static_cast<std::uint8_t>(local.tm_min + 60 * (hour % 2));
  m[3] = static_cast<std::uint8_t>(hour / 2);
  m[4] = static_cast<std::uint8_t>(yday & 0xFF);
  m[5] = static_cast<std::uint8_t>(((yday >> 8) & 1) << 7 | ((1 << (local.tm_wday & 7)) & 0x7F));
  m[6] = static_cast<std::uint8_t>(house << 4 | (flags.bTimerPurge ? 4 : 0) | (flags.bClearPower ? 2 : 0) |
                                   (flags.bClearAddress ? 1 : 0));
  return m;
}

char MonitoredHouseCode(hestara::platform::ISettingsStore& settings) {
  const auto value = settings.GetDefault(kHouseCodeKey);
  if (!value) return 'A';
  return value->empty() ? '\0' : (*value)[0];
}

CClockDownload::CClockDownload(hestara::CCommand& request, ICommandQueue& queue, hestara::platform::IClock& clock,
                               hestara::platform::ISettingsStore& settings, IAutoAck* autoAck)
    : request_(request), queue_(queue), clock_(clock), settings_(settings), autoAck_(autoAck) {}

long CClockDownload::DownloadClock(int bClearPower, int bClearAddress, int bTimerPurge) {
  const std::tm local = clock_.LocalTime(clock_.Now());
  const ClockFlags flags{bClearPower != 0, bClearAddress != 0, bTimerPurge != 0};
  const auto message = BuildClockMessage(local, MonitoredHouseCode(settings_), flags);
  if (request_.SetData(message.data(), static_cast<int>(message.size()), hestara::kCmdClock)) {
    queue_.QueueMessage(request_);
  }
  if (autoAck_) autoAck_->UpdateAutoAck();
  return 0;
}

}  // namespace gantrel
