#pragma once
// The older bridge's client requests (WM_COPYDATA to its main window), the
// status advise after a registration (timer 13) and the port change.
//
// The result of a request is 1 when its code is one of this bridge's, 0 for
// a null record, a sender of 0, an unknown code (5, 6, 8, 4111 and every
// code not in the table) and a command text there is no memory for. (The
// serial bridge answers the other way round: 0 handled, 1 unknown.)
//
// A registration starts timer 13 with 500 ms, or starts it again while it
// runs: its expiry advises every registered window once, so registrations
// close together get one advise, 500 ms after the last. Like every timer of
// the main window but 14 it is ignored while the system is suspended or the
// driver is absent (and fires again afterwards).
//
// The program composes the clients' side around the other parts:
//
//   CClientChain chain(platform, strings, screen, hWnd,         // before the queue: its IAppDataSender
//                      [&queue] { return queue.ddData().bInterface; });  // asked once the queue exists
//   CTransmitQueue queue({..., chain, ...});
//   CClientRequests messages(platform, {strings, screen, chain, link, queue, translator, receive,
//                                       memoryImage, status, bMonitor, hWnd});
//
// and routes WM_COPYDATA to ProcessWM_COPYDATA and WM_TIMER to OnTimer (13).
// At start chain.NotifyGuiStarted(); at the close chain.ClearChain(),
// NotifyGuiClosing() and CloseCommunicationsWindow(). The status store
// (TransferStatus: chain.AdviseAll) and the decoding of uploads (DecodeData:
// PostRxBuffer) send through the chain (IClientAdvise). A window that runs
// timer 13 itself calls AdviseAllWindows when it fires.
//
// One thread: everything runs on the main window's loop.
#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "brevlin/clients/client_chain.h"
#include "brevlin/clients/client_collaborators.h"
#include "brevlin/driver_link/driver_link.h"
#include "brevlin/driver_link/link_collaborators.h"
#include "brevlin/queue/queue_collaborators.h"
#include "brevlin/queue/transmit_queue.h"
#include "hestara/protocol/client_requests.h"
#include "hestara/strings/string_table.h"
#include "platform/platform.h"
#include "platform/settings.h"
#include "platform/window_system.h"

namespace brevlin {

inline constexpr std::uint32_t kStatusAdviseDelayMs = 500;

struct ClientRequestServices {
  hestara::platform::IWindowSystem& windows;
  hestara::platform::ISettingsStore& settings;
  const hestara::BrevlinStringTable& strings;  // the older bridge's
  IScreenText& screen;
  CClientChain& chain;
  CDriverLink& link;
  CTransmitQueue& queue;  // with its downloads, bComTest and the block
  ICommandTranslator& translator;
  IReceiveHandler& macros;  // DownloadRV20Macro
  IMemoryImageLoader& memoryImage;
  IClientStatus& status;
  // bMonitor, the event log's monitor flag (shared with bridge_common's EventLog).
  std::atomic<std::int32_t>& bMonitor;
  hestara::platform::WindowHandle mainWindow = 0;  // where its timers and messages go
};

// The parts the requests use besides the platform's windows and settings.
struct ClientRequestParts {
  const hestara::BrevlinStringTable& strings;
  IScreenText& screen;
  CClientChain& chain;
  CDriverLink& link;
  CTransmitQueue& queue;
  ICommandTranslator& translator;
  IReceiveHandler& macros;
  IMemoryImageLoader& memoryImage;
  IClientStatus& status;
  std::atomic<std::int32_t>& bMonitor;
  hestara::platform::WindowHandle mainWindow = 0;  // where its timers and messages go
};

class CClientRequests {
 public:
  using WindowHandle = hestara::platform::WindowHandle;

  explicit CClientRequests(const ClientRequestServices& services);
  CClientRequests(hestara::platform::Platform& platform, const ClientRequestParts& p)
      : CClientRequests(ClientRequestServices{platform.windows, platform.settings, p.strings, p.screen, p.chain, p.link,
                                              p.queue, p.translator, p.macros, p.memoryImage, p.status, p.bMonitor,
                                              p.mainWindow}) {}
  CClientRequests(const CClientRequests&) = delete;
  CClientRequests& operator=(const CClientRequests&) = delete;

  // The main window: the timer's window and the advise's wParam.
  void SetMainWindow(WindowHandle window) { mainWindow_ = window; }

  // wParam: the sending window; lpcds null stands for an lParam of 0.
  std::uint32_t ProcessWM_COPYDATA(WindowHandle wParam, const hestara::CopyDataRecord* lpcds);
  // The same as the window's copy-data handler receives it.
  std::uint32_t ProcessWM_COPYDATA(WindowHandle wParam, std::uint32_t code, std::span<const std::uint8_t> data);

  // Timer 13: advises every registered window and stops. Whether the id was
  // this one's.
  bool OnTimer(std::uint32_t id);
  // The status record to every registered window (timer 13's advise, for a
  // window that runs its timers itself). 1 while the chain holds a window.
  int AdviseAllWindows();

  // The port change: with a text and a nonzero size, the index of the
  // text's leading hexadecimal number (0: refused) is written to
  // "COM_Index", which must exist; then, in every case, the comms device is
  // closed and opened again. 1 when it is open afterwards, 0 otherwise (a
  // refusal leaves the device as it was). No message is shown.
  int ChangePort(std::optional<std::string_view> pszPortIndex, std::uint32_t cbSize);

 private:
  using Handler = void (CClientRequests::*)(WindowHandle, const hestara::CopyDataRecord&);
  struct RequestRow {
    hestara::ClientRequest codes[3];
    Handler handler;
  };
  static const RequestRow kRequestTable[];
  static Handler FindRequest(std::uint32_t code);

  void OnRegister(WindowHandle client, const hestara::CopyDataRecord& cds);
  void OnUnregister(WindowHandle client, const hestara::CopyDataRecord& cds);
  void OnStatusTable(WindowHandle client, const hestara::CopyDataRecord& cds);
  void OnMacroTimerPurge(WindowHandle client, const hestara::CopyDataRecord& cds);
  void OnWakeupTimer(WindowHandle client, const hestara::CopyDataRecord& cds);
  void OnModuleCode(WindowHandle client, const hestara::CopyDataRecord& cds);
  void OnDownloadEeprom(WindowHandle client, const hestara::CopyDataRecord& cds);
  void OnInterfaceStatus(WindowHandle client, const hestara::CopyDataRecord& cds);
  void OnBatteryLevel(WindowHandle client, const hestara::CopyDataRecord& cds);
  void OnDownloadClock(WindowHandle client, const hestara::CopyDataRecord& cds);
  void OnChangeBattery(WindowHandle client, const hestara::CopyDataRecord& cds);
  void OnTimerPurge(WindowHandle client, const hestara::CopyDataRecord& cds);
  void OnMonitorOpen(WindowHandle client, const hestara::CopyDataRecord& cds);
  void OnMonitorClosed(WindowHandle client, const hestara::CopyDataRecord& cds);
  void OnCommunicationsTest(WindowHandle client, const hestara::CopyDataRecord& cds);
  void OnHailTest(WindowHandle client, const hestara::CopyDataRecord& cds);
  void OnGuiClosed(WindowHandle client, const hestara::CopyDataRecord& cds);
  void OnChangePort(WindowHandle client, const hestara::CopyDataRecord& cds);

  // The command text of request 3: false when there is no memory for it.
  bool ClientCommand(const hestara::CopyDataRecord& cds);
  // The macro timer purge of requests 7 and 16: the RV20T's macro instead.
  void PurgeMacroTimers();
  bool IsRV20T() const;
  std::uint8_t Model() const;

  ClientRequestServices s_;
  WindowHandle mainWindow_ = 0;
};

}  // namespace brevlin
