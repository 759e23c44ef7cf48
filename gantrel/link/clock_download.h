#pragma once
// The interface's clock and ring downloads: DownloadClock builds the 7-byte
// set-clock message from the local time and the monitored house code and
// queues it; the ring download queues the ring enable or disable byte.
#include <array>
#include <cstdint>
#include <ctime>
#include <string_view>

#include "gantrel/link/command_queue.h"
#include "hestara/protocol/clock_message.h"
#include "hestara/strings/settings_keys.h"

namespace hestara {
class CCommand;
namespace platform {
class IClock;
class ISettingsStore;
}  // namespace platform
}  // namespace hestara

namespace gantrel {

// The key whose default value names the monitored house code.
using hestara::kHouseCodeKey;

// Sends the status query to every listed two-way device after a clock download.
class IAutoAck {
 public:
  virtual ~IAutoAck() = default;
  virtual void UpdateAutoAck() = 0;
};

// The set-clock message (hestara/protocol/clock_message.h); Gantrel speaks
// to the RV22T only.
using hestara::BuildClockMessage;
using hestara::ClockFlags;

// The first character of the monitored house code; 'A' when the key or its
// value is missing.
char MonitoredHouseCode(hestara::platform::ISettingsStore& settings);

class CClockDownload {
 public:
  // request: the main window's current request; queue: the link.
  CClockDownload(hestara::CCommand& request, ICommandQueue& queue, hestara::platform::IClock& clock,
                 hestara::platform::ISettingsStore& settings, IAutoAck* autoAck = nullptr);

  // Each argument a flag (nonzero = set). Returns 0.
  long DownloadClock(int bClearPower, int bClearAddress, int bTimerPurge);

 private:
  hestara::CCommand& request_;
  ICommandQueue& queue_;
  hestara::platform::IClock& clock_;
  hestara::platform::ISettingsStore& settings_;
  IAutoAck* autoAck_;
};

}  // namespace gantrel
