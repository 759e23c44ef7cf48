// The client requests of the bridge window (WM_COPYDATA).
#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <string_view>

#include "gantrel/program/msg_interface.h"
#include "gantrel/string_ids.h"
#include "hestara/language/command_text.h"
#include "hestara/protocol/codes.h"
#include "hestara/protocol/copy_data_text.h"
#include "hestara/protocol/little_endian.h"

namespace gantrel {

using hestara::platform::WindowHandle;

namespace {
// One less than the buffer, so the text ClientCommand copies into szCommand_ leaves room for its
// closing zero.
constexpr std::size_t kMaxCommandText = kCommandTextSize - 1;  // 263

// The first 32-bit word of a payload, in memory order; missing bytes count 0.
std::uint32_t FirstWord(const CopyDataRecord& cds) {
  // A record can give a length without a pointer; answering 0 here keeps the read below off a null
  // pointer.
  if (cds.lpData == nullptr) return 0;
  return hestara::ReadLittleEndian32({cds.lpData, cds.cbData});
}
}  // namespace

using hestara::ClientRequest;

// One row per request: its codes and its handler.
const CMsgInterface::RequestRow CMsgInterface::kRequestTable[] = {
    {{ClientRequest::kRegister}, &CMsgInterface::OnRegister},
    {{ClientRequest::kUnregister}, &CMsgInterface::OnUnregister},
    {{ClientRequest::kCommand, ClientRequest::kCommandHigh}, &CMsgInterface::OnClientCommand},
    {{ClientRequest::kStatusTable}, &CMsgInterface::OnStatusTable},
    {{ClientRequest::kMacroTimerPurge, ClientRequest::kMacroTimerPurgeHigh}, &CMsgInterface::OnMacroTimerPurge},
    {{ClientRequest::kDownloadEeprom, ClientRequest::kDownloadEepromHigh}, &CMsgInterface::OnDownloadEeprom},
    {{ClientRequest::kInterfaceStatus, ClientRequest::kInterfaceStatusHigh}, &CMsgInterface::OnInterfaceStatus},
    {{ClientRequest::kBatteryLevel, ClientRequest::kBatteryLevelHigh}, &CMsgInterface::OnBatteryLevel},
    {{ClientRequest::kDownloadClock, ClientRequest::kDownloadClockHigh, ClientRequest::kSetClock},
     &CMsgInterface::OnDownloadClock},
    {{ClientRequest::kChangeBattery, ClientRequest::kChangeBatteryHigh}, &CMsgInterface::OnChangeBattery},
    {{ClientRequest::kTimerPurge}, &CMsgInterface::OnTimerPurge},
    {{ClientRequest::kMonitorOpen}, &CMsgInterface::OnMonitorOpen},
    {{ClientRequest::kMonitorClosed}, &CMsgInterface::OnMonitorClosed},
    {{ClientRequest::kCommunicationsTest}, &CMsgInterface::OnCommunicationsTest},
    {{ClientRequest::kHailTest}, &CMsgInterface::OnHailTest},
    {{ClientRequest::kGuiClosed}, &CMsgInterface::OnGuiClosed},
    {{ClientRequest::kChangePort}, &CMsgInterface::OnChangePort},
};

CMsgInterface::RequestHandler CMsgInterface::FindRequest(std::uint32_t code) {
  return hestara::FindRequestHandler(kRequestTable, code);
}

// Runs the handler of one client record. 1 means the code has no handler; 0 covers a handled
// request as well as a missing record or sender. The handlers give nothing back, so a client
// cannot tell from the result whether, say, a port change worked.
std::uint32_t CMsgInterface::ProcessWM_COPYDATA(WindowHandle client, const CopyDataRecord* lpcds) {
  if (lpcds == nullptr || client == 0) return 0;
  const CopyDataRecord& cds = *lpcds;
  // Any request shows that the client's loop runs: if it did not answer
  // before, messages reach it again (registering and unregistering say so
  // themselves).
  if (cds.dwData != hestara::Code(ClientRequest::kRegister) && cds.dwData != hestara::Code(ClientRequest::kUnregister)) {
    messages_.WindowSentRequest(client);
  }
  const RequestHandler handler = FindRequest(cds.dwData);
  if (handler == nullptr) return 1;
  (this->*handler)(client, cds);
  return 0;
}

namespace {
// The sender's handle as the 4 bytes of its memory order.
std::array<std::uint8_t, 4> HandleBytes(WindowHandle client) { return hestara::PackLittleEndian32(client); }
}  // namespace

// The handle is given to the log in little-endian order: 0x00012345 becomes the bytes 45 23 01 00.
void CMsgInterface::OnRegister(WindowHandle client, const CopyDataRecord&) {
  messages_.AddWindowToChain(client);
  Trace("AddWindow called\n");
  const auto handle = HandleBytes(client);
  if (log_) log_->Comms().DisplayBinData(ids::kRegister, handle.data(), 4);
}

void CMsgInterface::OnUnregister(WindowHandle client, const CopyDataRecord&) {
  messages_.RemoveWindowFromChain(client);
  Trace("RemoveWindow called\n");
  const auto handle = HandleBytes(client);
  if (log_) log_->Comms().DisplayBinData(ids::kUnregister, handle.data(), 4);
}

void CMsgInterface::OnClientCommand(WindowHandle, const CopyDataRecord& cds) { ClientCommand(cds); }

// The table goes to the GUI window, not back to the client that asked, with the bridge's own
// window as the sender.
void CMsgInterface::OnStatusTable(WindowHandle, const CopyDataRecord&) {
  LogLine(ids::kPcStatusRequest);
  if (status_) {
    // A local copy, so the bytes stay the same while they are sent even if the store changes
    // meanwhile.
    const StatusBytes table = status_->CopyStatus();
    messages_.AdviseWindows(hWnd_, table.data());
  }
  Trace("Advisewindows called\n");
}

// Does the same as OnTimerPurge: both start a clock download with only the timer purge flag set,
// and differ only in the trace line.
void CMsgInterface::OnMacroTimerPurge(WindowHandle, const CopyDataRecord&) {
  LogLine(ids::kMacroTimerPurge);
  Trace("\nNew Macro called\n");
  if (language_) language_->DownloadClock(0, 0, 1);
}

void CMsgInterface::OnTimerPurge(WindowHandle, const CopyDataRecord&) {
  LogLine(ids::kMacroTimerPurge);
  Trace("\nMacroTimerPurge called\n");
  if (language_) language_->DownloadClock(0, 0, 1);
}

void CMsgInterface::OnDownloadEeprom(WindowHandle, const CopyDataRecord&) {
  LogLine(ids::kDownloadEeprom);
  if (language_) language_->LoadEEPROMMacro();
}

// Fills the shared current request and queues it as a single byte. When SetData fails nothing is
// queued, so the request's earlier content does not go out in its place.
void CMsgInterface::QueueInterfaceStatusRequest() {
  if (request_ && link_ && request_->SetData(&hestara::kStatusRequest, 1, hestara::kCmdSingleByte)) {
    link_->QueueMessage(*request_);
  }
}

void CMsgInterface::OnInterfaceStatus(WindowHandle, const CopyDataRecord&) {
  LogLine(ids::kRequestStatus);
  QueueInterfaceStatusRequest();
}

// Sends the same query as OnInterfaceStatus; only the log line tells the two apart.
void CMsgInterface::OnBatteryLevel(WindowHandle, const CopyDataRecord&) {
  LogLine(ids::kBatteryLevel);
  QueueInterfaceStatusRequest();
}

// The first word of the payload becomes the clear-address flag: the bytes 01 00 00 00 give 1, and
// so does the single byte 01, as missing bytes count 0. A request without a payload is logged but
// starts no download.
void CMsgInterface::OnDownloadClock(WindowHandle, const CopyDataRecord& cds) {
  Trace("\nClearAddress | DownloadClock | SetClock called\n");
  LogLine(ids::kDownloadClock);
  if (cds.cbData != 0 && language_) language_->DownloadClock(0, static_cast<int>(FirstWord(cds)), 0);
}

void CMsgInterface::OnChangeBattery(WindowHandle, const CopyDataRecord&) {
  LogLine(ids::kChangeBattery);
  Trace("\nChangeBattery called\n");
  if (language_) language_->DownloadClock(1, 0, 0);
}

void CMsgInterface::OnMonitorOpen(WindowHandle, const CopyDataRecord&) {
  LogLine(ids::kMonitorOpen);
  bMonitor_ = 1;
}

void CMsgInterface::OnMonitorClosed(WindowHandle, const CopyDataRecord&) {
  LogLine(ids::kMonitorClosed);
  bMonitor_ = 0;
}

// The test is a clock download with no flag set. The port table's test flag and the link's port
// number are set first, so both are in place when the download starts. Without a link the flag is
// still set, but no download follows.
void CMsgInterface::OnCommunicationsTest(WindowHandle, const CopyDataRecord&) {
  LogLine(ids::kCommunicationsTest);
  factory_.PortTable().SetComTest();
  if (link_) {
    link_->SetPortNumber(iPort_);
    Trace("===== DownloadClock is called ======\n");
    if (language_) language_->DownloadClock(0, 0, 0);
  }
}

void CMsgInterface::OnHailTest(WindowHandle, const CopyDataRecord& cds) {
  LogLine(ids::kHailTest);
  // A missing letter counts like any byte that is not a house letter.
  const char letter = (cds.cbData != 0 && cds.lpData != nullptr) ? static_cast<char>(cds.lpData[0]) : '\0';
  // House and command are written straight into the shared request, without SetData; its other
  // fields keep what the previous use left.
  if (request_ && link_) {
    request_->bHouse = static_cast<std::uint8_t>(hestara::FindLetterCode(letter));
    request_->bCommand = hestara::kCmdHail;
    link_->QueueMessage(*request_);
  }
}

void CMsgInterface::OnGuiClosed(WindowHandle, const CopyDataRecord&) {
  LogLine(ids::kGuiClosed);
  if (status_) status_->TransferStatusToFile();
}

// ChangePort holds bChangingPort_ from the moment the new port is found valid and different until
// it is done, message boxes included. A request that arrives in that time gets a box and is
// dropped, so one change does not start inside another.
void CMsgInterface::OnChangePort(WindowHandle, const CopyDataRecord& cds) {
  if (bChangingPort_) {
    Box(ids::kProduct, ids::kPortChanging);
    return;
  }
  std::string text;
  // Taken by length, as the bytes need not end in a zero. A null payload leaves the text empty,
  // which ChangePort reads as port 0 and rejects with its invalid-port box.
  if (cds.lpData != nullptr) text.assign(reinterpret_cast<const char*>(cds.lpData), cds.cbData);
  ChangePort(text, cds.cbData);
}

void CMsgInterface::ClientCommand(const CopyDataRecord& cds) {
  // At most cbData - 1 characters, of the low 16 bits of cbData only, up to
  // the first zero byte, never more than 263. Never beyond the payload.
  std::memset(szCommand_, 0, sizeof szCommand_);
  // For a cbData of 6 the limit is 5 characters, and for 0x10006 it is 5 as well.
  const std::string text = hestara::CommandTextOf(cds, hestara::SerialBridgeTextLimit(cds.cbData, kMaxCommandText));
  std::memcpy(szCommand_, text.data(), text.size());

  // Logged before the parts are checked, so the client's text appears in the log even when it
  // cannot be carried out.
  if (log_) {
    log_->Comms().WriteOutputLine(strings_.Get(ids::kNewCommand), false);
    log_->Comms().WriteOutputLine(szCommand_, true);
  }
  if (!request_ || !link_ || !language_) return;
  // Clears the command an earlier request left, before the text is tried as a ring text and then
  // translated.
  request_->bCommand = hestara::kCmdNone;
  if (DownloadRing(szCommand_)) return;
  // The translator works on a copy: the "Dim To" pass changes its text for a
  // while, and the buffer keeps the client's text.
  char line[kCommandTextSize];
  std::memcpy(line, szCommand_, sizeof line);
  language_->TranslateCommandLine(line, 0, 0, nullptr);
}

// True means the text was a ring text, even if it is ignored or cannot be queued; ClientCommand
// then keeps it from the translator. iRing is 1 to enable, otherwise 0.
bool CMsgInterface::DownloadRing(std::string_view text) {
  const hestara::RingText ring = hestara::ReadRingText(text);
  if (ring == hestara::RingText::kNotRing) return false;
  if (ring != hestara::RingText::kIgnored && request_ && link_) {
    request_->bCommand = hestara::kCmdRing;
    request_->iRing = ring == hestara::RingText::kEnable ? 1 : 0;
    link_->QueueMessage(*request_);
  }
  return true;
}

}  // namespace gantrel
