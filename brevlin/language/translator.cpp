#include "brevlin/language/translator.h"

#include <algorithm>
#include <string>

#include "brevlin/queue/transmit_queue.h"
#include "brevlin/string_ids.h"
#include "hestara/language/command_line.h"
#include "hestara/language/command_text.h"
#include "hestara/levels/dim_levels.h"
#include "hestara/protocol/client_requests.h"
#include "hestara/protocol/codes.h"
#include "hestara/protocol/command.h"
#include "hestara/protocol/driver_data.h"

namespace brevlin {

using hestara::CheckStrings;

namespace {

// The text after a keyword that matched at its start: never past its end.
std::string After(std::string_view text, std::size_t keywordLength) {
  // substr throws when its start lies past the end, so the start is clamped: the bare text "Macro"
  // (5 characters) with a length of 6 gives an empty string.
  return std::string(text.substr(std::min(keywordLength, text.size())));
}

}  // namespace

bool CTranslator::IsRV20T() const { return s_.queue.InterfaceModel() == hestara::kModelRV20T; }

void CTranslator::Queue(std::span<const std::uint8_t> message, std::uint8_t chType, std::uint8_t level) {
  s_.queue.QueueMessage(message, chType, level);
}

void CTranslator::TranslateCommandLine(std::string_view text) { TranslateCommandLine(text, 0, false, nullptr); }

int CTranslator::TranslateCommandLine(std::string_view input, std::uint8_t chType, bool bAdjust,
                                      const char* pszMacInitiator) {
  // A NUL ends the text, as it would for the window message's copy.
  const std::string whole(input.substr(0, input.find('\0')));
  if (whole.empty()) return 0;
  const char* psz = whole.c_str();

  if (CheckStrings(psz, "/?", 2) == 0 || CheckStrings(psz, "/H", 2) == 0) {
    s_.programs.ShowHelp(std::string(s_.strings.Get(ids::kDriverHelpFile)));
    return 1;
  }
  if (CheckStrings(psz, "SHOW", 4) == 0 || CheckStrings(psz, "HIDE", 4) == 0) {
    s_.window.ShowMainWindow(CheckStrings(psz, "HIDE", 4) != 0);
    return 1;
  }

  s_.screen.HandleOutputText(whole);
  std::string_view text(whole);
  if (text.front() == '!') text.remove_prefix(1);
  const std::string line(text);
  const char* p = line.c_str();

  if (CheckStrings(p, "Macro", 5) == 0) {
    // "Macro" and one separator; a text that ends sooner names no section.
    const std::string name = After(line, 6);
    if (IsRV20T() && CheckStrings(name.c_str(), "Download", 8) == 0) {
      s_.macroSet.DownloadNewMacroSet();
    } else {
      s_.macros.ReadMacro(name, kMacroFromClient, nullptr);
    }
    return 1;
  }
  if (CheckStrings(p, "Ring", 4) == 0) {
    // Only "Ring 1" enables; "Ring 0", "Ring 2" and a bare "Ring" disable.
    const std::uint8_t ring =
        hestara::ReadNumber(After(line, 4).c_str()) == 1 ? hestara::kRingEnable : hestara::kRingDisable;
    Queue(std::span<const std::uint8_t>(&ring, 1), chType);
    return 1;
  }
  if (CheckStrings(p, "Status", 6) == 0) {
    s_.queue.SetAutoStatus(hestara::ReadNumber(After(line, 6).c_str()) != 0);
    return 1;
  }

  for (const char* q = p; *q != '\0'; ++q) {
    if (CheckStrings(q, "Delay", 5) != 0) continue;
    if (hestara::ReadNumber(After(q, 5).c_str()) != 0) {
      if (chType != kTypeRecordOnly) s_.delays.RelativeDelayFile(line, pszMacInitiator);
      return 1;
    }
    break;
  }

  if (!bAdjust) {
    // Without a "Dim To" the line is translated as it is; 1 either way.
    if (s_.dims.AdjustDimCommands(line, chType) == 0) Translate(line, chType);
    return 1;
  }
  return Translate(line, chType);
}

int CTranslator::Translate(std::string_view text, std::uint8_t chType) {
  const std::string line(text);
  const hestara::ScannedLine scan = hestara::ScanCommandLine(line.c_str());
  // Every address with a unit goes at once, unless the line is an extended code.
  for (const auto& address : scan.addresses) {
    if (!address.bUnit || address.extendedCodeLater) continue;
    const std::uint8_t message[] = {hestara::kAddressHeader, hestara::AddressByte(address.bHouse, *address.bUnit)};
    Queue(message, chType);
  }
  if (scan.result == hestara::ScanResult::kNoHouse) {
    s_.screen.HandleOutput(ids::kIncorrectHouseCode);
    return 0;
  }
  if (scan.result == hestara::ScanResult::kNoFunction) {
    s_.screen.HandleOutput(ids::kUnrecognisedFunction);
    return 0;
  }

  const unsigned houseCode = scan.bAddressByte >> 4;
  const auto code = static_cast<std::uint8_t>(scan.function);
  const auto functionByte = static_cast<std::uint8_t>(houseCode << 4 | code);
  switch (code) {
    case hestara::kFnDim:
    case hestara::kFnBright: {
      int level = hestara::ReadNumber(scan.pszAfter);
      if (level & hestara::kPreBrighten) {
        // Brighten the lamp to full first, then dim by what is left.
        s_.screen.HandleOutput(ids::kBrightenLamp);
        const std::uint8_t bright[] = {static_cast<std::uint8_t>(hestara::kFunctionHeader | hestara::kFullBrightenDims),
                                       static_cast<std::uint8_t>(houseCode << 4 | hestara::kFnBright)};
        Queue(bright, chType, hestara::kFullAmount);
        level &= ~hestara::kPreBrighten;
      }
      const hestara::RequestLevel amount = hestara::RequestLevelOf(level);
      const std::uint8_t message[] = {static_cast<std::uint8_t>(hestara::kFunctionHeader | amount.bDims), functionByte};
      Queue(message, chType, amount.bLevel);
      break;
    }
    case hestara::kFnPresetDim0:
    case hestara::kFnPresetDim1: {
      const std::uint8_t message[] = {hestara::kFunctionHeader,
                                      hestara::PresetDimFunctionByte(hestara::ReadNumber(scan.pszAfter))};
      Queue(message, chType);
      break;
    }
    case hestara::kFnExtendedCode: {
      const auto bytes = hestara::ExtendedCodeBytes(houseCode, scan.bAddressByte & 0x0F,
                                                    hestara::ReadExtendedValue(scan.pszAfter));
      Queue(bytes, chType);
      break;
    }
    default: {
      const std::uint8_t message[] = {hestara::kFunctionHeader, functionByte};
      Queue(message, chType);
      break;
    }
  }
  return 1;
}

}  // namespace brevlin
