#pragma once
// The copy-data request codes (dwData) that clients send to a bridge window.
// Several requests have two codes, one below 17 and one from 4096 up (named
// with "High"); both mean the same. Codes 5, 6, 8, 9, 10, 4101, 4102 and 4111
// are no requests of Gantrel's.
#include <cstddef>
#include <cstdint>

namespace hestara {

// The copy-data code a bridge sends to the scheduler's window with a delayed
// line ("TAG COMMAND").
inline constexpr std::uint32_t kSchedulerHandOffCode = 200;

enum class ClientRequest : std::uint32_t {
  kRegister = 1,                // add the sender to the registration chain
  kUnregister = 2,              // remove it
  kCommand = 3,                 // command text, zero-terminated
  kStatusTable = 4,             // the status table to the GUI window
  kMacroTimerPurge = 7,         // clock download with the timer purge flag
  kWakeupTimer = 9,             // older bridge: the RP20T's wake-up timer download
  kModuleCode = 10,             // older bridge: the RP20T's module code, in the payload or the setting
  kDownloadEeprom = 11,         // the memory image "macro.~mp" to the interface
  kInterfaceStatus = 12,        // the interface status request
  kBatteryLevel = 13,           // the same request, logged as the battery level
  kDownloadClock = 14,          // clock download; the payload's first word: clear address
  kChangeBattery = 15,          // clock download with the clear power flag
  kTimerPurge = 16,             // as kMacroTimerPurge, traced apart
  kCommandHigh = 4096,
  kMacroTimerPurgeHigh = 4097,
  kMonitorOpen = 4098,          // the monitor flag set
  kMonitorClosed = 4099,        // and cleared
  kCommunicationsTest = 4100,   // the communications test
  kWakeupTimerHigh = 4101,
  kModuleCodeHigh = 4102,
  kDownloadEepromHigh = 4103,
  kInterfaceStatusHigh = 4104,
  kBatteryLevelHigh = 4105,
  kDownloadClockHigh = 4106,
  kSetClock = 4107,             // as kDownloadClock
  kChangeBatteryHigh = 4108,
  kHailTest = 4109,             // a hail request on the house letter of the first byte
  kGuiClosed = 4110,            // the status table saved
  kChangePort = 4112,           // the port change, the port text as payload
};

// A copy-data message as a bridge receives it: the code, the byte count and
// the bytes, valid only during the call.
struct CopyDataRecord {
  std::uint32_t dwData = 0;
  std::uint32_t cbData = 0;
  const std::uint8_t* lpData = nullptr;
};

constexpr std::uint32_t Code(ClientRequest request) { return static_cast<std::uint32_t>(request); }

// The handler of the row of a bridge's request table whose codes (an array
// of ClientRequest, unused entries left 0) hold code; a null handler when
// no row does.
template <class Row, std::size_t N>
auto FindRequestHandler(const Row (&rows)[N], std::uint32_t code) -> decltype(rows[0].handler) {
  for (const Row& row : rows) {
    for (const ClientRequest c : row.codes) {
      if (c != ClientRequest{} && Code(c) == code) return row.handler;
    }
  }
  return nullptr;
}

}  // namespace hestara
