#pragma once
// What the link hands over to the rest of the program, and the timings it runs
// with. Every hand-over runs on the input thread (or the output thread) while
// the link's port lock is held: implementations must not call back into the
// public link operations that take the command lock (QueueMessage, ClosePort,
// ReopenPort), and must not wait for another window. What they want sent they
// queue themselves, with QueueMessageFromEngine or QueueAtFront.
#include <cstdint>

namespace hestara {
class IEventSink;
}  // namespace hestara

namespace gantrel {

// Notices to the communications window (WM_COPYDATA id x 65536 + 4111). The
// program's implementation copies the bytes and hands them to the main thread.
class ISendAppData {
 public:
  virtual ~ISendAppData() = default;
  virtual std::uint32_t SendAppData(std::uint32_t uiID, const std::uint8_t* pbData, std::uint32_t uiSize) = 0;
};

// A complete upload: pbBuffer[0] is the number n of bytes that follow, then the
// n bytes (the first of them the address/function mask). A length byte of 0
// means 256 bytes follow. The buffer is valid only during the call.
class IUploadDecoder {
 public:
  virtual ~IUploadDecoder() = default;
  virtual void ParseCode(const std::uint8_t* pbBuffer) = 0;
};

// The two bytes that followed a macro notice (0x5B).
class IMacroNotice {
 public:
  virtual ~IMacroNotice() = default;
  virtual void PlayEEPROM(const std::uint8_t* lpbE2Addr) = 0;
};

// The interface's 14-byte status reply.
class IInterfaceStatusSink {
 public:
  virtual ~IInterfaceStatusSink() = default;
  virtual void InterfaceStatus(const std::uint8_t* pbStatus) = 0;
};

// Tray activity: icon 203 (a byte received) or 204 (a byte being written).
// Called on the link's threads; the implementation must not wait.
inline constexpr int kTrayReceiving = 203;
inline constexpr int kTrayTransmitting = 204;
class IActivityIndicator {
 public:
  virtual ~IActivityIndicator() = default;
  virtual void ShowActivity(int iconId) = 0;
};

// Everything the program connects to the link. Any pointer may be null: that
// hand-over is then skipped. Fixed before OpenPort.
struct LinkConnections {
  IUploadDecoder* decoder = nullptr;          // ParseCode
  IMacroNotice* macros = nullptr;             // PlayEEPROM
  IInterfaceStatusSink* clientAdvise = nullptr;  // the status reply to the client advise
  IInterfaceStatusSink* statusTable = nullptr;   // the status reply to the device status table
  ISendAppData* appData = nullptr;            // notices 0xCA, 0xCB, 0xD0, 0xD2
  IActivityIndicator* tray = nullptr;         // icons 203 and 204
  hestara::IEventSink* eventLog = nullptr;    // the builders' event-log entries
};

// The link's time constants in milliseconds. Production uses the defaults;
// tests shorten them.
struct LinkTimings {
  int iTimeoutReload = 2500;        // receive, ready and checksum time-outs
  int iIdleReload = 3600000;        // one hour without a byte unregisters the tick
  int iTimerRunOut = 2500;          // the 1 ms timer keeps running after its last entry
  int iWriterStartDelay = 1500;     // the output thread's pause before its first wait
  int iFailurePause = 500;          // after a failed read or write, before the first reopen
  int iReopenInterval = 2000;       // between attempts to open a lost line again
};

}  // namespace gantrel
