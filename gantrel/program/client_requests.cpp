// The client requests of the bridge window (WM_COPYDATA).
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "gantrel/program/msg_interface.h"

namespace gantrel {

using hestara::platform::WindowHandle;

namespace {
constexpr std::size_t kMaxCommandText = kCommandTextSize - 1;  // 263
constexpr std::string_view kHouseLetters = "MECKOGAINFDLPHBJ";
constexpr std::uint8_t kStatusRequestByte = 0x8B;

// The first 32-bit word of a payload, in memory order; missing bytes count 0.
std::uint32_t FirstWord(const CopyDataRecord& cds) {
  std::uint8_t bytes[4] = {};
  if (cds.lpData != nullptr) std::memcpy(bytes, cds.lpData, std::min<std::uint32_t>(cds.cbData, 4));
  return static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
         (static_cast<std::uint32_t>(bytes[2]) << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
}
}  // namespace

std::uint32_t CMsgInterface::ProcessWM_COPYDATA(WindowHandle client, const CopyDataRecord* lpcds) {
  if (lpcds == nullptr || client == 0) return 0;
  const CopyDataRecord& cds = *lpcds;
  ICommsLog* log = log_ ? &log_->Comms() : nullptr;
  auto logLine = [&](int id) {
    if (log) log->HandleOutput(id);
  };
  // Any request shows that the client's loop runs: if it did not answer
  // before, messages reach it again (registering and unregistering say so
  // themselves).
  if (cds.dwData != 1 && cds.dwData != 2) messages_.WindowSentRequest(client);
  switch (cds.dwData) {
    case 1:
    case 2: {
      const std::uint8_t handle[4] = {static_cast<std::uint8_t>(client), static_cast<std::uint8_t>(client >> 8),
                                      static_cast<std::uint8_t>(client >> 16), static_cast<std::uint8_t>(client >> 24)};
      if (cds.dwData == 1) {
        messages_.AddWindowToChain(client);
        Trace("AddWindow called\n");
        if (log) log->DisplayBinData(4120, handle, 4);
      } else {
        messages_.RemoveWindowFromChain(client);
        Trace("RemoveWindow called\n");
        if (log) log->DisplayBinData(4121, handle, 4);
      }
      break;
    }
    case 3:
    case 4096:
      ClientCommand(cds);
      break;
    case 4: {
      logLine(4106);
      if (status_) {
        const StatusBytes table = status_->CopyStatus();
        messages_.AdviseWindows(hWnd_, table.data());
      }
      Trace("Advisewindows called\n");
      break;
    }
    case 7:
    case 4097:
    case 16:
      logLine(4108);
      Trace(cds.dwData == 16 ? "\nMacroTimerPurge called\n" : "\nNew Macro called\n");
      if (link_) link_->DownloadClock(0, 0, 1);
      break;
    case 11:
    case 4103:
      logLine(4110);
      if (language_) language_->LoadEEPROMMacro();
      break;
    case 12:
    case 4104:
    case 13:
    case 4105:
      logLine(cds.dwData == 12 || cds.dwData == 4104 ? 4111 : 4112);
      if (request_ && link_ && request_->SetData(&kStatusRequestByte, 1, hestara::kCmdSingleByte)) {
        link_->QueueMessage(*request_);
      }
      break;
    case 14:
    case 4106:
    case 4107:
      Trace("\nClearAddress | DownloadClock | SetClock called\n");
      logLine(4113);
      if (cds.cbData != 0 && link_) link_->DownloadClock(0, static_cast<int>(FirstWord(cds)), 0);
      break;
    case 15:
    case 4108:
      logLine(4114);
      Trace("\nChangeBattery called\n");
      if (link_) link_->DownloadClock(1, 0, 0);
      break;
    case 4098:
      logLine(4115);
      bMonitor_ = 1;
      break;
    case 4099:
      logLine(4116);
      bMonitor_ = 0;
      break;
    case 4100:
      logLine(4119);
      factory_.PortTable().SetComTest();
      if (link_) {
        link_->SetPortNumber(iPort_);
        Trace("===== DownloadClock is called ======\n");
        link_->DownloadClock(0, 0, 0);
      }
      break;
    case 4109: {
      logLine(4118);
      // A missing letter counts like any byte that is not a house letter.
      const char letter = (cds.cbData != 0 && cds.lpData != nullptr) ? static_cast<char>(cds.lpData[0]) : '\0';
      const std::size_t position = letter == '\0' ? std::string_view::npos : kHouseLetters.find(letter);
      if (request_ && link_) {
        request_->bHouse = static_cast<std::uint8_t>(position == std::string_view::npos ? 16 : position);
        request_->bCommand = hestara::kCmdHail;
        link_->QueueMessage(*request_);
      }
      break;
    }
    case 4110:
      logLine(4117);
      if (status_) status_->TransferStatusToFile();
      break;
    case 4112: {
      if (bChangingPort_) {
        Box(4156, 4203);
        break;
      }
      std::string text;
      if (cds.lpData != nullptr) text.assign(reinterpret_cast<const char*>(cds.lpData), cds.cbData);
      ChangePort(text, cds.cbData);
      break;
    }
    default:
      return 1;
  }
  return 0;
}

void CMsgInterface::ClientCommand(const CopyDataRecord& cds) {
  // At most cbData - 1 characters, of the low 16 bits of cbData only, up to
  // the first zero byte, never more than 263. Never beyond the payload.
  std::memset(szCommand_, 0, sizeof szCommand_);
  const std::uint32_t counted = cds.cbData & 0xFFFFu;
  std::size_t limit = counted == 0 ? 0 : counted - 1;
  limit = std::min<std::size_t>({limit, kMaxCommandText, cds.lpData == nullptr ? 0 : cds.cbData});
  for (std::size_t i = 0; i < limit && cds.lpData[i] != 0; ++i) szCommand_[i] = static_cast<char>(cds.lpData[i]);

  if (log_) {
    log_->Comms().WriteOutputLine(strings_.Get(4202), false);
    log_->Comms().WriteOutputLine(szCommand_, true);
  }
  if (!request_ || !link_ || !language_) return;
  request_->bCommand = hestara::kCmdNone;
  const std::string_view text(szCommand_);
  if (text.find("Ring") != std::string_view::npos) {
    // The ring download; no other text containing "Ring" is translated.
    if (text == "Ring 1" || text == "Ring 0") {
      request_->bCommand = hestara::kCmdRing;
      request_->iRing = text == "Ring 1" ? 1 : 0;
      link_->QueueMessage(*request_);
    }
    return;
  }
  // The translator works on a copy: the "Dim To" pass changes its text for a
  // while, and the buffer keeps the client's text.
  char line[kCommandTextSize];
  std::memcpy(line, szCommand_, sizeof line);
  language_->TranslateCommandLine(line, 0, 0, nullptr);
}

}  // namespace gantrel
