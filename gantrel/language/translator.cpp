/*
 * Takes one line of text through a fixed series of tests: help and debug-window keywords, macro,
 * delay, the "Dim To" pass, and last the plain house, unit and function command. The first test
 * that applies ends the call. Only the last stage builds a request from the state kept between
 * lines, and it stores that state again afterwards.
 */
#include "gantrel/language/translator.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "hestara/language/command_line.h"
#include "gantrel/string_ids.h"
#include "hestara/language/command_text.h"
#include "hestara/levels/dim_levels.h"
#include "hestara/protocol/codes.h"
#include "hestara/protocol/debug_check.h"

namespace gantrel {

using hestara::CheckStrings;

namespace {


// The text just after a keyword that matched at psz. A text that ended where
// the keyword has a blank matches it, so never step past the text's end.
const char* After(const char* psz, std::size_t keywordLength) {
  return psz + std::min(keywordLength, std::strlen(psz));
}

}  // namespace

CTranslator::CTranslator(const TranslatorServices& services) : services_(services) {}

int CTranslator::TranslateCommandLine(char* pszCommand, char chType, char bAdjust, const char* pszMacInitiator,
                                      IRequestSink& out) {
  if (pszCommand == nullptr || pszCommand[0] == '\0') return 0;

  if (CheckStrings(pszCommand, "/?", 2) == 0 || CheckStrings(pszCommand, "/H", 2) == 0) {
    const std::string file(services_.strings.Get(ids::kDriverHelpFile));
    const std::string keyword(services_.strings.Get(ids::kHelpContents));
    services_.help.ShowHelpKeyword(file.c_str(), keyword.c_str());
    return 1;
  }
  if (CheckStrings(pszCommand, "SHOW", 4) == 0) {
    services_.log.ShowDebugWindow();
    return 1;
  }
  if (CheckStrings(pszCommand, "HIDE", 4) == 0) {
    services_.log.HideDebugWindow();
    return 1;
  }

  char* pszText = pszCommand;
  // The keyword tests above see the text with its "!", those below without it, and only one is
  // dropped.
  if (*pszText == '!') ++pszText;

  if (CheckStrings(pszText, "Macro", 5) == 0) {
    // "Macro" and one separator; a text that ends sooner names no section.
    const std::size_t length = std::strlen(pszText);
    // "Macro NIGHT" passes "NIGHT". For a bare "Macro" the step is limited to 5, which passes the
    // empty text at its end instead of reading beyond it.
    services_.macros.ReadMacro(pszText + std::min<std::size_t>(6, length), kMacroFromClient, nullptr, out);
    return 1;
  }

  for (const char* p = pszText; *p != '\0'; ++p) {
    if (CheckStrings(p, "Delay", 5) != 0) continue;
    // Only the first "Delay" counts. If its number is 0 the search stops and the line is
    // translated now. Otherwise the whole line is handed on, or dropped for chType 2, and the
    // result is 1 either way.
    if (hestara::ReadNumber(After(p, 5)) != 0) {
      if (chType != 2) services_.delays.RelativeDelayFile(pszText, pszMacInitiator);
      return 1;
    }
    break;
  }

  if (bAdjust == 0) {
    services_.dims.AdjustDimCommands(pszText, chType, out);
    return 1;
  }
  // The state is copied only after the "Dim To" branch, since that pass calls back into this
  // method and changes last_.
  hestara::CCommand request = last_;
  const int result = Translate(pszText, chType, request, out);
  if (request.bCommand != hestara::kCmdNone) out.Emit(request);
  last_ = request;
  // Clearing the command keeps a following line that sets none from sending this one again, while
  // house, unit and levels carry over.
  last_.bCommand = hestara::kCmdNone;
  return result;
}

int CTranslator::Translate(const char* pszText, char chType, hestara::CCommand& request, IRequestSink& out) {
  services_.log.HandleOutput(pszText);
  hestara::DebugTrace(std::string(pszText) + "\n");

  const hestara::ScannedLine line = hestara::ScanCommandLine(pszText);
  // Each address overwrites the one before, and one without a unit changes only the house. This
  // happens before the checks below, so a line without a function still leaves its address for the
  // next line.
  for (const auto& address : line.addresses) {
    request.bHouse = address.bHouse;
    if (!address.bUnit) continue;
    request.bUnit = *address.bUnit;
    if (!address.extendedCodeLater) hestara::DebugTrace("ready to send\n");
  }
  if (line.result == hestara::ScanResult::kNoHouse) return 0;  // no house letter: rejected
  if (line.result == hestara::ScanResult::kNoFunction) {
    services_.log.ToggleDebugWindow();
    return 0;
  }
  const int code = line.function;
  const char* pszAfter = line.pszAfter;
  const std::uint8_t bAddressByte = line.bAddressByte;
  // The house bits stay and the function code replaces the unit code: address byte 0x66 with
  // function code 2 gives 0x62.
  const auto bFunctionByte = static_cast<std::uint8_t>((bAddressByte & 0xF0) | code);

  switch (code) {
    case hestara::kFnAllUnitsOff:
    case hestara::kFnAllLightsOn:
      request.bCommand = code == hestara::kFnAllUnitsOff ? hestara::kCmdAllUnitsOff : hestara::kCmdAllLightsOn;
      if (services_.status != nullptr) services_.status->UpdateWholeHouse(bFunctionByte);
      break;
    case hestara::kFnOn:
      request.bCommand = hestara::kCmdOn;
      break;
    case hestara::kFnOff:
      request.bCommand = hestara::kCmdOff;
      break;
    case hestara::kFnDim:
    case hestara::kFnBright:
      request.bCommand = code == hestara::kFnDim ? hestara::kCmdDim : hestara::kCmdBright;
      // SetLevel may emit a request of its own, so house and unit must already be set in this one.
      SetLevel(request, hestara::ReadNumber(pszAfter), chType, out);
      break;
    case hestara::kFnAllLightsOff:
      request.bCommand = hestara::kCmdAllLightsOff;
      break;
    case hestara::kFnExtendedCode: {
      // The unit code of the last address.
      const auto bytes =
          hestara::ExtendedCodeBytes(bAddressByte >> 4, bAddressByte & 0x0F, hestara::ReadExtendedValue(pszAfter));
      if (!request.SetData(bytes.data(), 5, hestara::kCmdExtended)) return 0;
      break;
    }
    case hestara::kFnStatusRequest:
      request.bCommand = hestara::kCmdStatusRequest;
      break;
    default:
      // The command stays kCmdNone, so the caller emits nothing for this line.
      hestara::DebugTrace("Unsupported command type\n");
      break;
  }
  return 0;
}

void CTranslator::SetLevel(hestara::CCommand& request, int iLevel, char chType, IRequestSink& out) {
  // Bit 7 asks for the full brighten: 178 is 128 + 50, so a brighten goes out first and the level
  // becomes 50. For chType 2 the brighten is left out but the bit is still removed.
  if (iLevel & 0x80) {
    // Brighten the lamp to full first, then dim by what is left.
    hestara::DebugTrace("IDS_COMMSPREBRIGHT\n");
    if (chType != 2) {
      // A separate record is used so that the command and fields of the line's own request stay
      // untouched.
      hestara::CCommand bright;
      bright.bCommand = hestara::kCmdBright;
      bright.bHouse = request.bHouse;
      bright.bUnit = request.bUnit;
      bright.bLevel = hestara::kFullAmount;
      bright.bDims = hestara::kFullBrightenDims;
      out.Emit(bright);
    }
    iLevel &= ~0x80;
  }
  // The level is not limited to 100.
  const hestara::RequestLevel level = hestara::RequestLevelOf(iLevel);
  request.bLevel = level.bLevel;
  request.bDims = level.bDims;
}

}  // namespace gantrel
