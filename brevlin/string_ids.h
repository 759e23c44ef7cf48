#pragma once
// The string-table entries the older bridge's link and queue use.
namespace brevlin::ids {

inline constexpr int kWarning = 51;               // "Warning"
inline constexpr int kInterfaceBusy = 73;         // "Either the interface is busy, ..."
inline constexpr int kBatteryLife = 116;          // "Click on Change in Configuration|Battery Life ..."
inline constexpr int kExtendedProcessing = 4096;  // "Extended Function Processing..."
inline constexpr int kStatusUpdate = 4097;        // "Status Update"
inline constexpr int kQueue = 4122;               // "Queue: "
inline constexpr int kTimeChange = 4123;          // "Message: System time change."
inline constexpr int kApmSuspend = 4124;          // "Message: APM Suspend"
inline constexpr int kApmResume = 4125;           // "Message: APM Resume"
inline constexpr int kTimerTimeOut = 4126;        // "Timer: Time Out"
inline constexpr int kPollRequest = 4127;         // "Interface Tx: Poll Request"
inline constexpr int kTimeRequest = 4128;         // "Interface Tx: Time Request"
inline constexpr int kTimeRequestRp20 = 4129;     // "Interface Tx: Time Request"
inline constexpr int kTxRetry = 4131;             // "Time Out: Tx Retry"
inline constexpr int kResetQueues = 4132;         // "Time Out: Reset Queues"
inline constexpr int kTransmissionFailure = 4143; // "VxD: Data transmission failure"
inline constexpr int kNotRegistered = 4144;       // "VxD: Window handle NOT registered"
inline constexpr int kNoHandle = 4145;            // "VxD: Cannot acquire VxD handle"
inline constexpr int kReceptionFailure = 4146;    // "VxD: Data reception failure"
inline constexpr int kFlagUpdateFailure = 4147;   // "VxD: Flag update failure"
inline constexpr int kTx = 4148;                  // "Tx: "
inline constexpr int kRx = 4149;                  // "Rx: "
inline constexpr int kMainWindowClass = 4158;     // "ZorvClass"
inline constexpr int kMonitorTitle = 4160;        // "Monitor"
inline constexpr int kDriverFailed = 4180;        // "The communications driver has failed to load. ..."
inline constexpr int kRemoteLoaded = 4194;        // "Config: Remote driver loaded"
inline constexpr int kRemoteUnloaded = 4195;      // "Config: Remote driver unloaded"

}  // namespace brevlin::ids
