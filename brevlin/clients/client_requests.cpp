// The older bridge's client requests (WM_COPYDATA).
#include "brevlin/clients/client_requests.h"

#include <algorithm>
#include <new>
#include <string>

#include "brevlin/string_ids.h"
#include "brevlin/timer_ids.h"
#include "hestara/protocol/codes.h"
#include "hestara/protocol/copy_data_text.h"
#include "hestara/protocol/driver_data.h"
#include "hestara/protocol/little_endian.h"

namespace brevlin {

using hestara::ClientRequest;
using hestara::CopyDataRecord;
using hestara::PayloadOf;
using hestara::platform::WindowHandle;

namespace {

// The payload's text up to its first zero byte.
std::string_view PayloadText(const CopyDataRecord& cds) {
  const auto bytes = PayloadOf(cds);
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return text.substr(0, text.find('\0'));
}

}  // namespace

// One row per request: its codes and its handler. The command text (3,
// 4096) is handled ahead of the table: its result tells whether there was
// memory for the text.
const CClientRequests::RequestRow CClientRequests::kRequestTable[] = {
    {{ClientRequest::kRegister}, &CClientRequests::OnRegister},
    {{ClientRequest::kUnregister}, &CClientRequests::OnUnregister},
    {{ClientRequest::kStatusTable}, &CClientRequests::OnStatusTable},
    {{ClientRequest::kMacroTimerPurge, ClientRequest::kMacroTimerPurgeHigh}, &CClientRequests::OnMacroTimerPurge},
    {{ClientRequest::kWakeupTimer, ClientRequest::kWakeupTimerHigh}, &CClientRequests::OnWakeupTimer},
    {{ClientRequest::kModuleCode, ClientRequest::kModuleCodeHigh}, &CClientRequests::OnModuleCode},
    {{ClientRequest::kDownloadEeprom, ClientRequest::kDownloadEepromHigh}, &CClientRequests::OnDownloadEeprom},
    {{ClientRequest::kInterfaceStatus, ClientRequest::kInterfaceStatusHigh}, &CClientRequests::OnInterfaceStatus},
    {{ClientRequest::kBatteryLevel, ClientRequest::kBatteryLevelHigh}, &CClientRequests::OnBatteryLevel},
    {{ClientRequest::kDownloadClock, ClientRequest::kDownloadClockHigh, ClientRequest::kSetClock},
     &CClientRequests::OnDownloadClock},
    {{ClientRequest::kChangeBattery, ClientRequest::kChangeBatteryHigh}, &CClientRequests::OnChangeBattery},
    {{ClientRequest::kTimerPurge}, &CClientRequests::OnTimerPurge},
    {{ClientRequest::kMonitorOpen}, &CClientRequests::OnMonitorOpen},
    {{ClientRequest::kMonitorClosed}, &CClientRequests::OnMonitorClosed},
    {{ClientRequest::kCommunicationsTest}, &CClientRequests::OnCommunicationsTest},
    {{ClientRequest::kHailTest}, &CClientRequests::OnHailTest},
    {{ClientRequest::kGuiClosed}, &CClientRequests::OnGuiClosed},
    {{ClientRequest::kChangePort}, &CClientRequests::OnChangePort},
};

CClientRequests::CClientRequests(const ClientRequestServices& services)
    : s_(services), mainWindow_(services.mainWindow) {}

CClientRequests::Handler CClientRequests::FindRequest(std::uint32_t code) {
  return hestara::FindRequestHandler(kRequestTable, code);
}

std::uint32_t CClientRequests::ProcessWM_COPYDATA(WindowHandle wParam, std::uint32_t code,
                                                  std::span<const std::uint8_t> data) {
  const CopyDataRecord cds{code, static_cast<std::uint32_t>(data.size()), data.data()};
  return ProcessWM_COPYDATA(wParam, &cds);
}

std::uint32_t CClientRequests::ProcessWM_COPYDATA(WindowHandle wParam, const CopyDataRecord* lpcds) {
  if (lpcds == nullptr || wParam == 0) return 0;
  const CopyDataRecord& cds = *lpcds;
  // Any request shows that the client's loop runs: if it did not answer
  // before, messages reach it again (registering and unregistering say so
  // themselves).
  if (cds.dwData != hestara::Code(ClientRequest::kRegister) && cds.dwData != hestara::Code(ClientRequest::kUnregister)) {
    s_.chain.WindowSentRequest(wParam);
  }
  if (cds.dwData == hestara::Code(ClientRequest::kCommand) || cds.dwData == hestara::Code(ClientRequest::kCommandHigh)) {
    return ClientCommand(cds) ? 1 : 0;
  }
  const Handler handler = FindRequest(cds.dwData);
  if (handler == nullptr) return 0;
  (this->*handler)(wParam, cds);
  return 1;
}

bool CClientRequests::OnTimer(std::uint32_t id) {
  if (id != kStatusTimer) return false;
  if (!s_.link.Active()) return true;  // ignored while suspended or without the driver
  s_.windows.KillTimer(mainWindow_, kStatusTimer);
  AdviseAllWindows();
  return true;
}

int CClientRequests::AdviseAllWindows() {
  const auto record = s_.status.Record();
  return s_.chain.AdviseWindows(mainWindow_, record);
}

std::uint8_t CClientRequests::Model() const { return s_.queue.ddData().bInterface; }
bool CClientRequests::IsRV20T() const { return Model() == hestara::kModelRV20T; }

void CClientRequests::OnRegister(WindowHandle client, const CopyDataRecord&) {
  s_.chain.AddWindowToChain(client);
  s_.screen.DisplayBinData(ids::kRegister, hestara::PackLittleEndian32(client));
  s_.windows.SetTimer(mainWindow_, kStatusTimer, kStatusAdviseDelayMs);
}

void CClientRequests::OnUnregister(WindowHandle client, const CopyDataRecord&) {
  s_.chain.RemoveWindowFromChain(client);
  s_.screen.DisplayBinData(ids::kUnregister, hestara::PackLittleEndian32(client));
}

bool CClientRequests::ClientCommand(const CopyDataRecord& cds) {
  // A buffer of (low 16 bits of cbData) + 1 bytes; at most cbData - 1
  // characters, never more than the buffer holds or the payload carries,
  // up to the first zero byte.
  std::string text;
  try {
    text = hestara::CommandTextOf(cds, hestara::DriverBridgeTextLimit(cds.cbData));
  } catch (const std::bad_alloc&) {
    return false;
  }
  s_.translator.TranslateCommandLine(std::string_view(text));
  return true;
}

void CClientRequests::OnStatusTable(WindowHandle client, const CopyDataRecord&) {
  s_.screen.HandleOutput(ids::kPcStatusRequest);
  const auto record = s_.status.Record();
  s_.chain.AdviseWindows(mainWindow_, record, client);  // the requester alone
}

void CClientRequests::OnMacroTimerPurge(WindowHandle, const CopyDataRecord&) {
  if (IsRV20T()) {
    s_.screen.HandleOutput(ids::kRv20Macro);
    s_.macros.DownloadRV20Macro();
    return;
  }
  s_.screen.HandleOutput(ids::kMacroTimerPurge);
  s_.queue.downloads().DownloadClock(false, false, true, std::nullopt, 0);
}

void CClientRequests::OnTimerPurge(WindowHandle, const CopyDataRecord&) {
  s_.screen.HandleOutput(ids::kMacroTimerPurge);
  if (IsRV20T()) {
    s_.macros.DownloadRV20Macro();
  } else {
    s_.queue.downloads().DownloadClock(false, false, true, std::nullopt, 0);
  }
}

void CClientRequests::OnWakeupTimer(WindowHandle, const CopyDataRecord&) {
  s_.queue.downloads().DownloadWakeupTimer();  // the RP20T's only; nothing is logged
}

void CClientRequests::OnModuleCode(WindowHandle, const CopyDataRecord& cds) {
  s_.screen.HandleOutput(ids::kChangeModuleCode);
  if (Model() != hestara::kModelRP20T) return;
  // The payload's code, or without one the setting "RP20T".
  std::optional<std::string_view> code;
  if (cds.cbData != 0) code = PayloadText(cds);
  s_.queue.downloads().DownloadClock(false, false, false, code, 0);
}

void CClientRequests::OnDownloadEeprom(WindowHandle, const CopyDataRecord&) {
  s_.screen.HandleOutput(ids::kDownloadEeprom);
  if (!IsRV20T()) s_.memoryImage.LoadEEPROMMacro();
}

void CClientRequests::OnInterfaceStatus(WindowHandle, const CopyDataRecord&) {
  s_.screen.HandleOutput(ids::kRequestStatus);
  s_.status.RequestUpdate();
  s_.queue.QueueInterfaceStatusRequest();  // 0x8B, 0x6B for the RP20T, none for the RV20T
}

void CClientRequests::OnBatteryLevel(WindowHandle, const CopyDataRecord&) {
  s_.screen.HandleOutput(ids::kBatteryLevel);
  s_.queue.QueueInterfaceStatusRequest();
}

void CClientRequests::OnDownloadClock(WindowHandle, const CopyDataRecord& cds) {
  s_.screen.HandleOutput(ids::kDownloadClock);
  if (cds.cbData == 0) return;
  // The first 32-bit word of the payload (missing bytes count 0) clears the address.
  const std::uint32_t word = hestara::ReadLittleEndian32(PayloadOf(cds));
  s_.queue.downloads().DownloadClock(false, word != 0, false, std::nullopt, 0);
}

void CClientRequests::OnChangeBattery(WindowHandle, const CopyDataRecord&) {
  s_.screen.HandleOutput(ids::kChangeBattery);
  s_.queue.downloads().DownloadClock(true, false, false, std::nullopt, 0);
}

void CClientRequests::OnMonitorOpen(WindowHandle, const CopyDataRecord&) {
  s_.screen.HandleOutput(ids::kMonitorOpen);
  s_.bMonitor = 1;
}

void CClientRequests::OnMonitorClosed(WindowHandle, const CopyDataRecord&) {
  s_.screen.HandleOutput(ids::kMonitorClosed);
  s_.bMonitor = 0;
}

void CClientRequests::OnCommunicationsTest(WindowHandle, const CopyDataRecord&) {
  s_.screen.HandleOutput(ids::kCommunicationsTest);
  ChangePort(std::nullopt, 0);
  s_.queue.bComTest = true;
  auto& d = s_.queue.ddData();
  d.bTransmitFlags = hestara::kTxIdle;
  d.bReceivedFlags = hestara::kRxIdle;
  d.bPos = 0;
  s_.link.UpdateVxDFlags(d);
  if (IsRV20T()) {
    s_.macros.DownloadRV20Macro();
  } else {
    s_.queue.downloads().DownloadClock(false, false, false, std::nullopt, 0);
  }
}

void CClientRequests::OnHailTest(WindowHandle, const CopyDataRecord& cds) {
  s_.screen.HandleOutput(ids::kHailTest);
  // A missing letter counts like any byte that is not a house letter (16).
  const auto payload = PayloadOf(cds);
  const char letter = payload.empty() ? '\0' : static_cast<char>(payload[0]);
  const unsigned house = hestara::FindLetterCode(letter);
  const std::uint8_t message[] = {hestara::kFunctionHeader, static_cast<std::uint8_t>((house * 16 + 8) & 0xFFu)};
  s_.queue.QueueMessage(message, kTypeStandard);
}

void CClientRequests::OnGuiClosed(WindowHandle, const CopyDataRecord&) {
  s_.screen.HandleOutput(ids::kGuiClosed);
  s_.status.TransferStatusToFile();
}

void CClientRequests::OnChangePort(WindowHandle, const CopyDataRecord& cds) {
  // Its result is not passed on; a request during a change is not turned away.
  const auto payload = PayloadOf(cds);
  ChangePort(std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()), cds.cbData);
}

}  // namespace brevlin
