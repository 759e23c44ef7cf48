#include "brevlin/queue/interface_downloads.h"

#include <cstdlib>
#include <string>

#include "brevlin/queue/transmit_queue.h"
#include "hestara/formats/two_way_list.h"
#include "hestara/protocol/clock_message.h"
#include "hestara/protocol/codes.h"
#include "hestara/strings/settings_keys.h"
#include "platform/settings_helpers.h"

namespace brevlin {

namespace {

using hestara::ClockFlags;
constexpr std::uint8_t kDefaultModuleCode = 0x66;  // "A1"
constexpr std::time_t kOneHour = 3600;

}  // namespace

// The queue creates this object while its own constructor is still running, so the reference is
// only stored here and not used.
CInterfaceDownloads::CInterfaceDownloads(CTransmitQueue& queue, const DownloadServices& services)
    : queue_(queue), s_(services) {}

int CInterfaceDownloads::SettingInt(std::string_view name, std::string_view defaultText) {
  std::int32_t value = 0;
  hestara::platform::GetInt(s_.settings, s_.strings, name, defaultText, &value, 1);
  return value;
}

int CInterfaceDownloads::DownloadClock(bool bClearPower, bool bClearAddress, bool bTimerPurge,
                                       std::optional<std::string_view> lpszCode, std::uint8_t bModel) {
  auto& block = queue_.ddData();
  if (bModel != 0 && bModel != s_.link.GetInterfaceModel()) {
    block.bInterface = bModel;
    s_.link.SetInterfaceModel(bModel);
    s_.link.UpdateVxDFlags(block);
    const auto gui = s_.windows.LookUpWindow(kGuiClass, std::nullopt);
    if (gui != 0) s_.windows.PostCommand(gui, kModelChangedNotice, bModel == hestara::kModelRP20T ? 1 : 0);
  }

  std::time_t now = s_.clock.Now();
  if (SettingInt("DST", "0") != 0) {
    const std::string lat = hestara::platform::Get(s_.settings, s_.strings, "Lat", "51.5");
    const double latitude = std::strtod(lat.c_str(), nullptr);
    const int day = s_.clock.LocalTime(now).tm_yday;
    if (hestara::ClockHourBehind(day, latitude, SettingInt("DST_OnDay", "1"), SettingInt("DST_OffDay", "0"))) {
      now -= kOneHour;
    }
  }
  const std::tm local = s_.clock.LocalTime(now);
  const std::string track = hestara::platform::Get(s_.settings, s_.strings, hestara::kTrackcodeName, "A");
  const char house = track.empty() ? 'A' : track[0];
  const std::uint8_t model = block.bInterface;
  const ClockFlags flags{bClearPower, bClearAddress, bTimerPurge};
  if (model == hestara::kModelRP20T) {
    std::optional<std::uint8_t> code;
    if (lpszCode) {
      code = hestara::ModuleCodeByte(*lpszCode);
      if (code) hestara::platform::Write(s_.settings, s_.strings, "RP20T", *lpszCode);
    }
    if (!code) code = hestara::ModuleCodeByte(hestara::platform::Get(s_.settings, s_.strings, "RP20T", "A1"));
    queue_.QueueMessage(hestara::BuildClockMessage(local, house, flags, hestara::InterfaceModel::kRP20T,
                                                   code.value_or(kDefaultModuleCode)),
                        kTypeBlock);
  } else {
    queue_.QueueMessage(hestara::BuildClockMessage(local, house, flags, hestara::InterfaceModel::kRV22T), kTypeBlock);
  }
  UpdateAutoAck();
  return 1;
}

void CInterfaceDownloads::DownloadWakeupTimer() {
  std::int32_t values[2] = {0, 0};
  hestara::platform::GetInt(s_.settings, s_.strings, "PowerDetect", "0,0", values, 2);
  DownloadWakeupTimer(values[0], values[1]);
}

void CInterfaceDownloads::DownloadWakeupTimer(int first, int second) {
  // Checks the model the block holds at this moment; for the others nothing is queued.
  if (queue_.ddData().bInterface != hestara::kModelRP20T) return;
  queue_.QueueMessage(hestara::BuildWakeupTimerMessage(first, second), kTypeBlock);
}

void CInterfaceDownloads::DownloadRing() {
  const std::uint8_t ring = SettingInt("WakeUp", "1") == 1 ? hestara::kRingEnable : hestara::kRingDisable;
  // A single byte has no house or unit, so QueueMessage tracks nothing and writes no event-log
  // entry for it. The bytes are copied, so the local may go.
  queue_.QueueMessage(std::span<const std::uint8_t>(&ring, 1), kTypeStandard);
}

void CInterfaceDownloads::UpdateAutoAck() {
  const auto path = hestara::platform::LocalFilePath(s_.settings, s_.strings, hestara::kTwoWayFileName);
  // Without a path or a readable file there are simply no queries; the clock is already queued by
  // then.
  if (!path) return;
  const auto bytes = s_.files.ReadAll(*path, hestara::kMaxTwoWayBytes);
  if (!bytes) return;
  for (const auto& device : hestara::ParseTwoWayList(*bytes)) {
    s_.translator.TranslateCommandLine(hestara::StatusQueryText(device));
  }
}

void CInterfaceDownloads::QueuePeripheralByte(std::uint8_t byte) {
  if (queue_.ddData().bInterface != hestara::kModelRP20T || SettingInt("SmartPeripherals", "0") == 0) return;
  if (queue_.bReflectionMode) queue_.ddData().bInformOffset = 1;
  // Sent this way the byte has no checksum, no receive time-out and no retry.
  queue_.QueueTxMessage(std::span<const std::uint8_t>(&byte, 1));
}

void CInterfaceDownloads::QueueSuspendByte() { QueuePeripheralByte(hestara::kSuspendPeripheralsRp20); }

void CInterfaceDownloads::QueueResumeByte() { QueuePeripheralByte(hestara::kResumePeripheralsRp20); }

}  // namespace brevlin
