#pragma once
// What the transmit queue hands on: the status table, the decoding of
// uploads and replayed macro blocks, the RV20T's macro download, the
// messages to the communications window, the event log and the command
// translator. Small interfaces, so the queue is tested with fakes and the
// parts that serve them can be built separately.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace brevlin {

inline constexpr std::size_t kInterfaceStatusSize = 14;

class IStatusTable {
 public:
  virtual ~IStatusTable() = default;
  // A function queued for sending or for status only, with its level byte
  // (Dim and Bright) and the house's addressed units (bit u: unit code u).
  virtual void UpdateStatus(std::span<const std::uint8_t> message, std::uint8_t level,
                            std::uint16_t addressMask) = 0;
  // The interface's status reply: kept, passed to the clients, and applied
  // to the table when a client asked for it (UpdateDeviceStatus and
  // SetDeviceStatus).
  virtual void UpdateDeviceStatus(std::span<const std::uint8_t, kInterfaceStatusSize> reply) = 0;
  virtual std::array<std::uint8_t, kInterfaceStatusSize> InterfaceStatus() const = 0;
  virtual void SetDeviceStatusIfRequested() = 0;
};

class IReceiveHandler {
 public:
  virtual ~IReceiveHandler() = default;
  // The driver's buffer after an upload (length first) and after a macro block.
  virtual void DecodeData(std::span<const std::uint8_t> buffer) = 0;
  virtual void PlayEEPROM(std::span<const std::uint8_t> buffer) = 0;
  // The RV20T's answer to a time request.
  virtual void DownloadRV20Macro() = 0;
};

// Copy-data to the communications window (nothing without one).
class IAppDataSender {
 public:
  virtual ~IAppDataSender() = default;
  virtual std::uint32_t SendAppData(std::uint32_t id, std::span<const std::uint8_t> data) = 0;
};

// The event log "zorv.log": entry type 5 address, 6 function; at most four
// bytes recorded, the rest zero.
inline constexpr std::uint8_t kEntryAddress = 5;
inline constexpr std::uint8_t kEntryFunction = 6;

class IEventLog {
 public:
  virtual ~IEventLog() = default;
  virtual void TimeStamp(std::uint8_t entryType, std::span<const std::uint8_t> bytes) = 0;
};

class ICommandTranslator {
 public:
  virtual ~ICommandTranslator() = default;
  virtual void TranslateCommandLine(std::string_view text) = 0;
};

// The ids of the messages to the communications window.
inline constexpr std::uint32_t kAppCommTestRetry = 0xCA;    // the retry count, 0x1FFFF passed, 0xFFFF failed
inline constexpr std::uint32_t kAppAcknowledge = 0xCB;      // "Acknowledge received..."
inline constexpr std::uint32_t kAppInterfaceStatus = 0xD0;  // the 14 status bytes
inline constexpr std::uint32_t kAppBlockSent = 0xD2;        // a block message went out

}  // namespace brevlin
