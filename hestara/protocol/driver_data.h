#pragma once
// The driver's shared data block tagDRVDATA, the registration record
// tagREGISTERCOMMS, the device-control codes and the flag values: what the
// older bridge and the comms driver exchange through the device call.
//
// On the device call both records travel as bytes, little-endian, field by
// field at the offsets below, without padding:
//
//   tagDRVDATA (262 bytes)          tagREGISTERCOMMS (8 bytes)
//   offset width field              offset width field
//        0     1 bTransmitFlags          0     4 hWnd
//        1     1 bReceivedFlags          4     4 uiMessage
//        2     1 bCheckSum
//        3     1 bPos
//        4   256 bBuffer
//      260     1 bInterface
//      261     1 bInformOffset
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace hestara {

inline constexpr std::size_t kDrvBufferSize = 256;
inline constexpr std::size_t kDrvDataSize = 262;
inline constexpr std::size_t kRegisterCommsSize = 8;

struct tagDRVDATA {
  std::uint8_t bTransmitFlags = 0;  // kTx* values
  std::uint8_t bReceivedFlags = 0;  // kRx* values
  std::uint8_t bCheckSum = 0;       // checksum the driver expects for the bytes being sent
  std::uint8_t bPos = 0;            // bytes the driver has put in bBuffer
  std::uint8_t bBuffer[kDrvBufferSize] = {};
  std::uint8_t bInterface = 0;      // kModel* values
  std::uint8_t bInformOffset = 0;   // reflection mode: nonzero while the line echoes
};

static_assert(offsetof(tagDRVDATA, bTransmitFlags) == 0);
static_assert(offsetof(tagDRVDATA, bReceivedFlags) == 1);
static_assert(offsetof(tagDRVDATA, bCheckSum) == 2);
static_assert(offsetof(tagDRVDATA, bPos) == 3);
static_assert(offsetof(tagDRVDATA, bBuffer) == 4);
static_assert(offsetof(tagDRVDATA, bInterface) == 260);
static_assert(offsetof(tagDRVDATA, bInformOffset) == 261);
static_assert(sizeof(tagDRVDATA) == kDrvDataSize);

struct tagREGISTERCOMMS {
  std::uint32_t hWnd = 0;       // window to notify; 0: nobody registered
  std::uint32_t uiMessage = 0;  // the notification message number
};

static_assert(offsetof(tagREGISTERCOMMS, hWnd) == 0);
static_assert(offsetof(tagREGISTERCOMMS, uiMessage) == 4);
static_assert(sizeof(tagREGISTERCOMMS) == kRegisterCommsSize);

// The devices and the registered notification message.
inline constexpr std::string_view kCommsDeviceName = "\\\\.\\RIDEVADI.VXD";
inline constexpr std::string_view kRemoteReceiverDeviceName = "\\\\.\\VIRODAREZ";
inline constexpr std::string_view kCommsNotificationName = "ZORV_COMMS";

// Device-control codes.
enum DriverControlCode : std::uint32_t {
  kIoctlRegister = 3,    // in: tagREGISTERCOMMS (8 bytes); out: none
  kIoctlSendBytes = 4,   // in: the bytes to send; out: none
  kIoctlReadBlock = 5,   // in: none; out: tagDRVDATA (262 bytes) and the count
  kIoctlWriteBlock = 6,  // in: tagDRVDATA (262 bytes); out: none
};

// bTransmitFlags.
inline constexpr std::uint8_t kTxIdle = 0;
inline constexpr std::uint8_t kTxStarted = 1;          // set by the bridge: bytes going out
inline constexpr std::uint8_t kTxChecksumMatched = 2;  // set by the driver
inline constexpr std::uint8_t kTxReady = 4;            // set by the driver: 0x55 after the acknowledge

// bReceivedFlags.
inline constexpr std::uint8_t kRxIdle = 0;
inline constexpr std::uint8_t kRxPoll = 1;             // driver (and the bridge's receive time-out)
inline constexpr std::uint8_t kRxUpload = 2;           // driver: length and bytes in bBuffer
inline constexpr std::uint8_t kRxMacroBlock = 4;       // driver: the two bytes after 0x5B in bBuffer
inline constexpr std::uint8_t kRxStatusRequested = 8;  // set by the bridge: a status request goes out
inline constexpr std::uint8_t kRxStatusReply = 16;     // driver: the 14 bytes in bBuffer
inline constexpr std::uint8_t kRxTimeRequest = 32;     // driver: 0xA5
inline constexpr std::uint8_t kRxTimeRequestRp20 = 33; // driver: 0xA6

// bInterface.
inline constexpr std::uint8_t kModelRV20T = 1;
inline constexpr std::uint8_t kModelRV22T = 2;
inline constexpr std::uint8_t kModelRP20T = 3;

// Bytes of the older models and the driver's exchange (the rest: codes.h).
inline constexpr std::uint8_t kPowerFailRp20 = 0xA6;          // the RP20T's time request
inline constexpr std::uint8_t kStatusRequestRp20 = 0x6B;      // the RP20T's status request
inline constexpr std::uint8_t kSetClockRp20 = 0x7B;           // the RP20T's 8-byte clock message
inline constexpr std::uint8_t kWakeupTimerRp20 = 0xCB;        // the RP20T's wake-up timer, 7 bytes
inline constexpr std::uint8_t kSuspendPeripheralsRp20 = 0xBB; // the RP20T: suspend its peripherals
inline constexpr std::uint8_t kResumePeripheralsRp20 = 0xAB;  // the RP20T: resume them
inline constexpr std::uint8_t kInstantMacroRv20 = 0xFB;       // the RV20T's 43-byte instant macro

// The block as 262 bytes, and back. Unpacking fails on any other size.
std::array<std::uint8_t, kDrvDataSize> PackDriverData(const tagDRVDATA& data);
std::optional<tagDRVDATA> UnpackDriverData(std::span<const std::uint8_t> bytes);
std::array<std::uint8_t, kRegisterCommsSize> PackRegisterComms(const tagREGISTERCOMMS& info);
std::optional<tagREGISTERCOMMS> UnpackRegisterComms(std::span<const std::uint8_t> bytes);

}  // namespace hestara
