#pragma once
// The timers of the older bridge's main window, by id, and their periods.
#include <cstdint>

namespace brevlin {

inline constexpr std::uint32_t kTxTimer = 7;         // the byte writer
inline constexpr std::uint32_t kRxTimer = 8;         // receive time-out of the message in progress
inline constexpr std::uint32_t kHoldQueueTimer = 10; // start of transmission after the window opens
inline constexpr std::uint32_t kVxDDetectTimer = 11; // re-registration with the driver
inline constexpr std::uint32_t kTrayTimer = 12;      // tray icon back to idle
inline constexpr std::uint32_t kStatusTimer = 13;    // status advise after a registration
inline constexpr std::uint32_t kImpulseTimer = 14;   // impulse countdown
inline constexpr std::uint32_t kStatusSaveTimer = 15; // periodic save of "Device.sts" when it changed

inline constexpr std::uint32_t kTxPeriodMs = 10;
inline constexpr std::uint32_t kRxPeriodMs = 1000;
inline constexpr std::uint32_t kRxAfterAckPeriodMs = 8000;
inline constexpr std::uint32_t kHoldQueueMs = 1500;
inline constexpr std::uint32_t kVxDDetectPeriodMs = 1000;

}  // namespace brevlin
