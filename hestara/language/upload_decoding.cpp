#include "hestara/language/upload_decoding.h"

#include <cstdio>

#include "hestara/language/command_line.h"
#include "hestara/levels/dim_levels.h"
#include "hestara/protocol/codes.h"
#include "hestara/protocol/event_sink.h"

namespace hestara {

namespace {

template <typename... Args>
std::string Text(const char* format, Args... args) {
  char text[256];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  const int n = std::snprintf(text, sizeof text, format, args...);
#pragma GCC diagnostic pop
  return n < 0 ? std::string() : std::string(text);
}

}  // namespace

bool DecodeUploadItems(std::span<const std::uint8_t> upload, const UploadLineFormats& formats,
                       UploadHistory& history, IUploadDecoding& bridge) {
  for (const auto& entry : UploadItems(upload)) {
    const std::uint8_t b = entry.Byte();
    const unsigned h = entry.HouseCode();
    const char letter = kLetterOrder[h];
    const auto bytes = std::span<const std::uint8_t>(entry.bytes);
    std::string line;
    if (!entry.function) {
      bridge.TimeStamp(kEntryAddress, bytes.first(1));
      const int unit = kUnitOfCode[b & 0x0F];
      history.szHistoryBuffer = Text("%c%d", letter, unit);
      if (bridge.RunMacro(history.szHistoryBuffer, nullptr)) {
        bridge.MacroReceived();
        return false;
      }
      line = Text(formats.address, entry.item, letter, unit);
      bridge.AddressReceived(entry);
      history.chLastHC = b;
    } else {
      const unsigned f = entry.LowNibble();
      const std::string name(FunctionName(f));
      line = Text(formats.function, entry.item, letter, name.c_str());
      bridge.FunctionReceived(entry);
      if (f == kFnOn || f == kFnOff) {
        if (bridge.RunMacro(history.szHistoryBuffer + " " + name, entry.bytes.data())) {
          bridge.MacroReceived();
          return false;
        }
      }
      switch (f) {
        case kFnDim:
        case kFnBright:
          bridge.TimeStamp(kEntryFunction, bytes.first(2));
          line += Text(formats.level, AmountToPercent(entry.bytes[1]));
          break;
        case kFnExtendedCode:
          bridge.TimeStamp(kEntryFunction, bytes.first(4));
          line += Text(formats.extended, static_cast<int>(kUnitOfCode[entry.bytes[1] & 0x0F]),
                       static_cast<unsigned>(entry.bytes[2]), static_cast<unsigned>(entry.bytes[3]));
          break;
        case kFnHailRequest:
          bridge.TimeStamp(kEntryFunction, bytes.first(1));
          bridge.AnswerHail();
          break;
        case kFnHailAcknowledge:
          bridge.TimeStamp(kEntryFunction, bytes.first(1));
          bridge.PassHailAcknowledge(h);
          break;
        case kFnPresetDim0:
        case kFnPresetDim1:
          bridge.TimeStamp(kEntryFunction, bytes.first(1));
          line = Text(formats.presetDim, entry.item, kLetterOrder[history.chLastHC >> 4], name.c_str(),
                      PresetDimLevel(b));
          break;
        default:
          bridge.TimeStamp(kEntryFunction, bytes.first(1));
          break;
      }
    }
    bridge.Line(line);
  }
  return true;
}

}  // namespace hestara
