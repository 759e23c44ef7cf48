#pragma once
// What the main window asks of the parts it owns. The program's own logic
// (CMsgInterface, the client requests, the port change) sees the link, the
// port table, the status store, the communications log and the command
// language only through these interfaces; the factory builds the real parts
// and the tests hand in fakes.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gantrel/language/collaborators.h"
#include "gantrel/logs/comms_log.h"
#include "hestara/formats/status_file.h"
#include "hestara/protocol/command.h"
#include "platform/window_system.h"

namespace gantrel {

class CClientMessages;
class CTrayIcon;

using StatusBytes = std::array<std::uint8_t, hestara::kStatusBytes>;  // bStatus: four rows of 256

// The table of COM ports (one per process, all clear until the probe) and the
// communications-test flag.
class IBridgePortTable {
 public:
  virtual ~IBridgePortTable() = default;
  virtual void ProbePorts() = 0;
  // 1 <= n <= 8 and the port was found at start-up or passed a communications test.
  virtual bool IsValidPort(int n) = 0;
  virtual void SetComTest() = 0;  // bComTest = 1
};

// The serial link's operations the program uses.
class IBridgeLink {
 public:
  virtual ~IBridgeLink() = default;
  // kLinkOk (0) or kLinkFail (negative).
  virtual long OpenPort(const std::string& portName, hestara::platform::WindowHandle notificationWindow) = 0;
  virtual long ReopenPort(const std::string& portName) = 0;
  virtual void SetPortNumber(int iPort) = 0;
  virtual long QueueMessage(hestara::CCommand& request) = 0;
  // The event log's retry timer: writes the entries that wait for the lock
  // of "zorv.log" (main thread).
  virtual void RetryEventLog() {}
};

// The device status table.
class IBridgeStatus {
 public:
  virtual ~IBridgeStatus() = default;
  virtual int UpdateStatusFile() = 0;       // loads "Device.sts"; 1 when read whole
  virtual void TransferStatusToFile() = 0;  // writes "Device.sts"
  virtual void ResetImpulse() = 0;          // one tick of the impulse timer (timer 2)
  virtual StatusBytes CopyStatus() = 0;     // bStatus, taken under the store's lock
  virtual std::string LastSaveFailure() { return {}; }  // the line of a failed last save of "Device.sts"; empty: saved
  virtual void StartPeriodicSave() {}                   // timer 3 on the main window
  virtual void SaveIfChanged() {}                       // one tick of timer 3
};

// The communications log ("comms.log" and the debug window).
class IBridgeLog {
 public:
  virtual ~IBridgeLog() = default;
  virtual ICommsLog& Comms() = 0;
  virtual void FlushOutput() = 0;  // writes one queued line (main thread)
  // The newest lines of the debug window, at most count, oldest first (main thread).
  virtual std::vector<std::string> LastLines(std::size_t count) {
    (void)count;
    return {};
  }
};

// The command language of the main thread and the two downloads it starts:
// the memory image and the clock (whose two-way queries it translates).
class IBridgeLanguage {
 public:
  virtual ~IBridgeLanguage() = default;
  // Translates a line; the requests it asks for are queued with QueueMessage.
  virtual int TranslateCommandLine(char* pszCommand, char chType, char bAdjust, const char* pszMacInitiator) = 0;
  virtual int LoadEEPROMMacro() = 0;
  // The set-clock message from the local time on the current request (each
  // argument a flag), then the status query of every two-way device. Returns 0.
  virtual long DownloadClock(int bClearPower, int bClearAddress, int bTimerPurge) = 0;
};

// What the parts use of the main window, handed to them when they are built
// (once the window exists): its handle, the messages to the clients, the tray's
// activity icons, the monitor flag and the current request.
struct BridgeWindow {
  hestara::platform::WindowHandle window;
  CClientMessages& messages;
  CTrayIcon& tray;
  std::atomic<std::int32_t>& monitor;
  hestara::CCommand* request;  // none when it could not be created
};

// Builds the parts in the order of the window's initialisation. A null
// result means the part could not be created; a part is built only after
// those it uses.
class IBridgeFactory {
 public:
  virtual ~IBridgeFactory() = default;
  virtual IBridgePortTable& PortTable() = 0;  // process-wide, outlives the bridge
  virtual std::unique_ptr<IBridgeStatus> CreateStatusStore(const BridgeWindow& window) = 0;
  virtual std::unique_ptr<IBridgeLog> CreateCommsLog(const BridgeWindow& window, const std::string& path) = 0;
  virtual std::unique_ptr<IBridgeLink> CreateLink(const BridgeWindow& window) = 0;
  virtual std::unique_ptr<IBridgeLanguage> CreateLanguage(const BridgeWindow& window) = 0;
};

}  // namespace gantrel
