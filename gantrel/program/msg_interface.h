#pragma once
// CMsgInterface: the bridge's main window. Its window is the endpoint clients
// address; it owns the current request, the status store, the communications
// log, the link and the command language for the whole run, serves every
// client request, the timers, the tray and the menu commands, and closes the
// bridge. Everything here runs on the main thread, except what CClientMessages
// and CTrayIcon accept from other threads.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "gantrel/string_ids.h"
#include "gantrel/program/bridge_parts.h"
#include "gantrel/program/bridge_settings.h"
#include "gantrel/program/client_messages.h"
#include "gantrel/program/tray_icon.h"
#include "hestara/protocol/client_requests.h"
#include "hestara/protocol/command.h"
#include "hestara/protocol/debug_check.h"
#include "hestara/strings/string_table.h"
#include "platform/platform.h"
#include "platform/port_shown.h"

namespace gantrel {

// Messages and commands of the main window.
inline constexpr std::uint32_t kMsgFlushOutput = 32789;   // WM_APP + 21
inline constexpr std::uint32_t kTrayIconUid = 216;
// How many of the debug window's last lines a screen-text request gets (as
// many as the older bridge's screen text shows headless).
inline constexpr std::size_t kScreenTextLines = 25;
inline constexpr std::uint32_t kLeftButtonUp = 0x0202;
inline constexpr std::uint32_t kRightButtonUp = 0x0205;
inline constexpr std::uint32_t kMenuExit = 32771;
inline constexpr std::uint32_t kMenuHelp = 32772;
inline constexpr std::uint32_t kMenuLaunch = 32773;
inline constexpr std::uint32_t kMenuCommsLog = 32774;
inline constexpr std::uint32_t kTimerImpulse = 2;
inline constexpr std::uint32_t kTimerStatusSave = 3;     // the periodic save of "Device.sts"
inline constexpr std::uint32_t kTimerEventLogRetry = 13;  // entries waiting for the lock of "zorv.log"
inline constexpr std::uint32_t kNoticeBridgeState = 197;  // to the GUI: lParam 1 up, 0 closing
inline constexpr std::size_t kCommandTextSize = 264;

// The copy-data record of a request: code, byte count and the bytes (valid
// only during the call). A null record stands for an lParam of 0.
using hestara::CopyDataRecord;

enum class StartResult {
  kRunning,             // port open, first request queued
  kRunningWithoutPort,  // "Invalid COM port selected": serving clients until a port change
  kNoWindow,            // the window endpoint could not be created
  kOutOfMemory,         // a part could not be created ("Out of Memory")
  kPortFailed,          // the configured port could not be opened
};

bool StartFailed(StartResult result);

class CMsgInterface : public hestara::platform::IWindowHandler {
 public:
  // port: where the open port is shown (the page's heading); null: nowhere.
  CMsgInterface(const hestara::platform::Platform& platform, const hestara::GantrelStringTable& strings,
                IBridgeFactory& factory, hestara::platform::IPortShown* port = nullptr);
  ~CMsgInterface() override;
  CMsgInterface(const CMsgInterface&) = delete;
  CMsgInterface& operator=(const CMsgInterface&) = delete;

  // Creates the window and runs the whole initialisation.
  StartResult Create();
  // After a start that keeps running: the GUI is told the bridge is up and
  // the idle icon shown.
  void AnnounceStart();
  // After the loop: the tray icon removed, the parts deleted (the link first,
  // stopping its threads and closing the port), the window destroyed.
  void Shutdown();

  // IWindowHandler
  std::uint32_t OnCopyData(hestara::platform::WindowHandle sender, std::uint32_t code,
                           std::span<const std::uint8_t> data) override;
  void OnCommand(std::uint32_t wParam, std::uint32_t lParam) override;
  void OnClose() override { ProcessClose(); }
  void OnTimeChange() override;
  void OnTimer(std::uint32_t id) override;
  void OnAppMessage(std::uint32_t message, std::uint32_t wParam, std::uint32_t lParam) override;
  // The last kScreenTextLines lines of the debug window (zorvctl screen).
  std::vector<std::string> ScreenText() override;

  // Client requests: 0 for the program's codes and when the record or the
  // client is missing, 1 for any other code.
  std::uint32_t ProcessWM_COPYDATA(hestara::platform::WindowHandle client, const CopyDataRecord* lpcds);
  // The run-time port change: 1 or 0.
  int ChangePort(std::string_view text, std::uint32_t cbData);
  int ProcessClose();
  void Menu();

  // The parts, for the factory's wiring and for observers.
  hestara::CCommand* CurrentRequest() { return request_.get(); }
  IBridgeStatus* Status() { return status_.get(); }
  IBridgeLog* Log() { return log_.get(); }
  IBridgeLink* Link() { return link_.get(); }
  IBridgeLanguage* Language() { return language_.get(); }
  CClientMessages& Messages() { return messages_; }
  CTrayIcon& Tray() { return *tray_; }  // once the window exists
  CBridgeSettings& Settings() { return settings_; }
  const hestara::platform::Platform& GetPlatform() const { return platform_; }
  const hestara::GantrelStringTable& Strings() const { return strings_; }
  hestara::platform::WindowHandle Window() const { return hWnd_; }

  int ConfiguredPort() const { return iPort_; }
  bool PortChanging() const { return bChangingPort_; }
  std::int32_t Monitor() const { return bMonitor_.load(); }
  // The monitor flag as the event log and the macro runs share it.
  std::atomic<std::int32_t>& MonitorFlag() { return bMonitor_; }
  bool Closing() const { return bClosing_; }
  // Why the save of "Device.sts" at the close failed; empty when it did not
  // fail (the exit status says so).
  const std::string& FinalSaveFailure() const { return finalSaveFailure_; }
  const char* CommandText() const { return szCommand_; }

 private:
  StartResult Initialise();
  StartResult ChoosePort();

  // The client requests (client_requests.cpp): a handler per row of the
  // table of request codes, which is the one place a request's codes are named.
  using RequestHandler = void (CMsgInterface::*)(hestara::platform::WindowHandle client, const CopyDataRecord& cds);
  struct RequestRow {
    std::array<hestara::ClientRequest, 3> codes;  // unused places hold 0
    RequestHandler handler;
  };
  static const RequestRow kRequestTable[];
  static RequestHandler FindRequest(std::uint32_t code);
  void OnRegister(hestara::platform::WindowHandle client, const CopyDataRecord& cds);
  void OnUnregister(hestara::platform::WindowHandle client, const CopyDataRecord& cds);
  void OnClientCommand(hestara::platform::WindowHandle client, const CopyDataRecord& cds);
  void OnStatusTable(hestara::platform::WindowHandle client, const CopyDataRecord& cds);
  void OnMacroTimerPurge(hestara::platform::WindowHandle client, const CopyDataRecord& cds);
  void OnTimerPurge(hestara::platform::WindowHandle client, const CopyDataRecord& cds);
  void OnDownloadEeprom(hestara::platform::WindowHandle client, const CopyDataRecord& cds);
  void OnInterfaceStatus(hestara::platform::WindowHandle client, const CopyDataRecord& cds);
  void OnBatteryLevel(hestara::platform::WindowHandle client, const CopyDataRecord& cds);
  void OnDownloadClock(hestara::platform::WindowHandle client, const CopyDataRecord& cds);
  void OnChangeBattery(hestara::platform::WindowHandle client, const CopyDataRecord& cds);
  void OnMonitorOpen(hestara::platform::WindowHandle client, const CopyDataRecord& cds);
  void OnMonitorClosed(hestara::platform::WindowHandle client, const CopyDataRecord& cds);
  void OnCommunicationsTest(hestara::platform::WindowHandle client, const CopyDataRecord& cds);
  void OnHailTest(hestara::platform::WindowHandle client, const CopyDataRecord& cds);
  void OnGuiClosed(hestara::platform::WindowHandle client, const CopyDataRecord& cds);
  void OnChangePort(hestara::platform::WindowHandle client, const CopyDataRecord& cds);
  void QueueInterfaceStatusRequest();  // the status request byte 0x8B on the current request
  // The working directory at start: a directory that cannot take the data
  // files, a text without its final separator, the leftovers of saves that
  // were cut short.
  void CheckWorkingDirectory();
  void ClientCommand(const CopyDataRecord& cds);
  // The ring download: true when the text is a ring text (and so is not
  // translated); "Ring 1" and "Ring 0" queue the ring enable or disable.
  bool DownloadRing(std::string_view text);
  // Saves the status table before the run ends (the close, the tray's Exit);
  // a failure is kept for the exit status.
  void SaveStatusForExit();
  void LogLine(StringId id);
  // The port the link has open now: kept, and shown where the window's
  // heading is drawn.
  void PortOpened(int port);
  // Debug-only traces (the debugger output); silent unless routed.
  static void Trace(std::string_view text) { hestara::DebugTrace(text); }
  void Box(StringId caption, StringId text);
  std::string Text(StringId id) const { return std::string(strings_.Get(id)); }
  hestara::platform::WindowHandle FindGui();

  hestara::platform::Platform platform_;
  const hestara::GantrelStringTable& strings_;
  IBridgeFactory& factory_;
  CBridgeSettings settings_;
  CClientMessages messages_;
  std::optional<CTrayIcon> tray_;  // built with the window

  std::unique_ptr<hestara::CCommand> request_;
  std::unique_ptr<IBridgeStatus> status_;
  std::unique_ptr<IBridgeLog> log_;
  std::unique_ptr<IBridgeLink> link_;
  std::unique_ptr<IBridgeLanguage> language_;

  char szCommand_[kCommandTextSize] = {};
  int iPort_ = 0;
  hestara::platform::IPortShown* const portShown_;
  bool bChangingPort_ = false;
  std::atomic<std::int32_t> bMonitor_{0};
  bool bClosing_ = false;
  std::string finalSaveFailure_;
  hestara::platform::WindowHandle hWnd_ = 0;
};

}  // namespace gantrel
