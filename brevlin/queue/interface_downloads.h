#pragma once
// The older bridge's downloads to the interface: the clock (the lead byte
// and the RP20T's eighth byte by model, the "Trackcode" house, the
// daylight-saving correction, the model change), the RP20T's wake-up timer,
// the ring byte, the two-way devices' status queries after a clock, and the
// RP20T's suspend and resume bytes. The messages themselves are built by
// hestara/protocol/clock_message.h, as for the serial bridge.
#include <cstdint>
#include <optional>
#include <string_view>

#include "hestara/strings/string_table.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/settings.h"
#include "platform/window_system.h"

namespace brevlin {

class CTransmitQueue;
class CDriverLink;
class ICommandTranslator;

// The GUI's window class and the notice of a changed model (lParam 1 RP20T).
inline constexpr std::string_view kGuiClass = "ZorvGUIClass";
inline constexpr std::uint32_t kModelChangedNotice = 193;

struct DownloadServices {
  hestara::platform::IWindowSystem& windows;
  hestara::platform::ISettingsStore& settings;
  hestara::platform::IFileSystem& files;
  hestara::platform::IClock& clock;
  const hestara::BrevlinStringTable& strings;
  CDriverLink& link;
  ICommandTranslator& translator;
};

class CInterfaceDownloads {
 public:
  CInterfaceDownloads(CTransmitQueue& queue, const DownloadServices& services);

  // bModel 0: the model stays. lpszCode: the RP20T's module code (saved as
  // the setting "RP20T"); none: the setting. Returns 1.
  int DownloadClock(bool bClearPower, bool bClearAddress, bool bTimerPurge,
                    std::optional<std::string_view> lpszCode, std::uint8_t bModel);
  // RP20T only: the wake-up times of the setting "PowerDetect".
  void DownloadWakeupTimer();
  void DownloadWakeupTimer(int first, int second);
  // "WakeUp" 1 (the default): ring enable, anything else ring disable.
  void DownloadRing();
  // "%c%d Extended Code 023b" to the translator for each device of "2way.dev".
  void UpdateAutoAck();
  // RP20T with "SmartPeripherals" nonzero: 0xBB at suspend, 0xAB at resume.
  void QueueSuspendByte();
  void QueueResumeByte();

 private:
  void QueuePeripheralByte(std::uint8_t byte);
  int SettingInt(std::string_view name, std::string_view defaultText);

  CTransmitQueue& queue_;
  DownloadServices s_;
};

}  // namespace brevlin
