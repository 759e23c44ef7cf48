#include "gantrel/language/translator.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "gantrel/string_ids.h"
#include "hestara/language/command_text.h"
#include "hestara/levels/dim_levels.h"
#include "hestara/protocol/codes.h"
#include "hestara/protocol/debug_check.h"

namespace gantrel {

using hestara::CheckStrings;

namespace {



char Upper(char ch) { return (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 'a' + 'A') : ch; }
bool IsHouseLetter(char ch) { return Upper(ch) >= 'A' && Upper(ch) <= 'P'; }
bool IsLetter(char ch) { return Upper(ch) >= 'A' && Upper(ch) <= 'Z'; }

// True when the keyword occurs at some position of the text (from psz on).
bool Occurs(const char* psz, const char* pszKeyword) {
  const int length = static_cast<int>(std::strlen(pszKeyword));
  for (; *psz != '\0'; ++psz) {
    if (CheckStrings(psz, pszKeyword, length) == 0) return true;
  }
  return false;
}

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
  if (*pszText == '!') ++pszText;

  if (CheckStrings(pszText, "Macro", 5) == 0) {
    // "Macro" and one separator; a text that ends sooner names no section.
    const std::size_t length = std::strlen(pszText);
    services_.macros.ReadMacro(pszText + std::min<std::size_t>(6, length), kMacroFromClient, nullptr, out);
    return 1;
  }

  for (const char* p = pszText; *p != '\0'; ++p) {
    if (CheckStrings(p, "Delay", 5) != 0) continue;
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
  hestara::CCommand request = last_;
  const int result = Translate(pszText, chType, request, out);
  if (request.bCommand != hestara::kCmdNone) out.Emit(request);
  last_ = request;
  last_.bCommand = hestara::kCmdNone;
  return result;
}

int CTranslator::Translate(const char* pszText, char chType, hestara::CCommand& request, IRequestSink& out) {
  services_.log.HandleOutput(pszText);
  hestara::DebugTrace(std::string(pszText) + "\n");

  // The frame image: header, address or function byte, unit code or level.
  std::uint8_t frame[5] = {};
  const char* p = pszText;
  for (;;) {
    while (*p != '\0' && !IsHouseLetter(*p)) ++p;
    if (*p == '\0') return 0;  // no house letter: rejected
    const auto bHouse = static_cast<std::uint8_t>(Upper(*p) - 'A');
    request.bHouse = bHouse;
    frame[1] = static_cast<std::uint8_t>((hestara::CodeOfIndex(bHouse) << 4) | (frame[1] & 0x0F));

    const int unit = hestara::ReadNumber(p + 1);
    ++p;  // the letter
    if (*p != '\0') ++p;
    if (unit > 9 && *p != '\0') ++p;

    if (unit >= 1 && unit <= 16) {
      const auto bUnit = static_cast<std::uint8_t>(unit - 1);
      frame[0] = hestara::kAddressHeader;
      frame[1] = static_cast<std::uint8_t>((frame[1] & 0xF0) | hestara::CodeOfIndex(bUnit));
      request.bUnit = bUnit;
      if (!Occurs(p, "Extended Code")) hestara::DebugTrace("ready to send\n");
    }
    if (*p != ',') break;
  }

  const std::uint8_t bAddressByte = frame[1];
  frame[0] = hestara::kFunctionHeader;
  while (*p != '\0' && !IsLetter(*p)) ++p;
  int code = -1;
  for (unsigned c = 0; c < 16; ++c) {
    const std::string_view name = hestara::FunctionName(c);
    if (CheckStrings(p, name.data(), static_cast<int>(name.size())) == 0) {
      code = static_cast<int>(c);
      break;
    }
  }
  if (code < 0) {
    services_.log.ToggleDebugWindow();
    return 0;
  }
  const char* pszAfter = After(p, hestara::FunctionName(static_cast<unsigned>(code)).size());
  frame[1] = static_cast<std::uint8_t>((frame[1] & 0xF0) | code);

  switch (code) {
    case hestara::kFnAllUnitsOff:
    case hestara::kFnAllLightsOn:
      request.bCommand = code == hestara::kFnAllUnitsOff ? hestara::kCmdAllUnitsOff : hestara::kCmdAllLightsOn;
      if (services_.status != nullptr) services_.status->UpdateWholeHouse(frame[1]);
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
      SetLevel(request, hestara::ReadNumber(pszAfter), chType, out);
      break;
    case hestara::kFnAllLightsOff:
      request.bCommand = hestara::kCmdAllLightsOff;
      break;
    case hestara::kFnExtendedCode: {
      const char* q = pszAfter;
      while (*q == ' ' || *q == '\t') ++q;
      // The unit code of the last address.
      const auto bytes = hestara::ExtendedCodeBytes(frame[1] >> 4, bAddressByte & 0x0F, hestara::ReadHexNumber(q, 4));
      if (!request.SetData(bytes.data(), 5, hestara::kCmdExtended)) return 0;
      break;
    }
    case hestara::kFnStatusRequest:
      request.bCommand = hestara::kCmdStatusRequest;
      break;
    default:
      hestara::DebugTrace("Unsupported command type\n");
      break;
  }
  return 0;
}

void CTranslator::SetLevel(hestara::CCommand& request, int iLevel, char chType, IRequestSink& out) {
  if (iLevel & 0x80) {
    // Brighten the lamp to full first, then dim by what is left.
    hestara::DebugTrace("IDS_COMMSPREBRIGHT\n");
    if (chType != 2) {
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
