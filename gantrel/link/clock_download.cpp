/*
 * Turns the current local time, the monitored house code and three flags into one clock message,
 * placed in the caller's request and queued ahead of the auto-acknowledge update.
 */
#include "gantrel/link/clock_download.h"

#include "hestara/protocol/codes.h"
#include "hestara/protocol/command.h"
#include "platform/clock.h"
#include "platform/settings.h"

namespace gantrel {

char MonitoredHouseCode(hestara::platform::ISettingsStore& settings) {
  const auto value = settings.GetDefault(kHouseCodeKey);
  if (!value) return 'A';
  // A present but empty value gives NUL, not the 'A' of a missing one; "C5" gives 'C'.
  return value->empty() ? '\0' : (*value)[0];
}

CClockDownload::CClockDownload(hestara::CCommand& request, ICommandQueue& queue, hestara::platform::IClock& clock,
                               hestara::platform::ISettingsStore& settings, IAutoAck* autoAck)
    : request_(request), queue_(queue), clock_(clock), settings_(settings), autoAck_(autoAck) {}

long CClockDownload::DownloadClock(int bClearPower, int bClearAddress, int bTimerPurge) {
  const std::tm local = clock_.LocalTime(clock_.Now());
  const ClockFlags flags{bClearPower != 0, bClearAddress != 0, bTimerPurge != 0};
  const auto message = BuildClockMessage(local, MonitoredHouseCode(settings_), flags);
  // QueueMessage takes the command lock, so never call this from an engine hand-over.
  if (request_.SetData(message.data(), static_cast<int>(message.size()), hestara::kCmdClock)) {
    queue_.QueueMessage(request_);
  }
  // Runs even if nothing was queued.
  if (autoAck_) autoAck_->UpdateAutoAck();
  return 0;
}

}  // namespace gantrel
