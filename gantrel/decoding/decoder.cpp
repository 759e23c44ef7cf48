/*
 * Turns one upload into log lines, event time stamps, status updates, macro runs and replies. The
 * bytes are copied, handed raw to the clients, then walked entry by entry in the order they came.
 * That order matters: an address entry leaves its house, unit and flag in the decoder's state, and
 * later function entries, even in a later upload, build on it. A macro that matches ends the walk
 * at once, so the entries after it are not decoded.
 */
#include "gantrel/decoding/decoder.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <optional>

#include "hestara/language/command_line.h"
#include "hestara/language/upload_items.h"
#include "gantrel/string_ids.h"
#include "hestara/levels/dim_levels.h"
#include "hestara/protocol/codes.h"
#include "hestara/protocol/command.h"
#include "hestara/protocol/debug_check.h"

namespace gantrel {

namespace {


}  // namespace

// The text is cut to 255 characters, and a formatting error gives an empty string. The compiler's
// format check is off here, so each caller's arguments must fit the table entry in number and
// type.
std::string Decoder::Format(StringId id, ...) {
  // The formats are the program's own string-table entries.
  const std::string format(s_.strings.Get(id));
  char text[256];
  va_list args;
  va_start(args, id);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  const int n = std::vsnprintf(text, sizeof text, format.c_str(), args);
#pragma GCC diagnostic pop
  va_end(args);
  return n < 0 ? std::string() : std::string(text);
}

void Decoder::ParseCode(const std::uint8_t* buffer) {
  if (buffer == nullptr) return;
  // The count byte is at most 255, so at most 256 bytes are copied and the buffer always has room
  // for them.
  std::array<std::uint8_t, kWorkBufferSize> work{};
  const int n = buffer[0];
  std::copy_n(buffer, n + 1, work.begin());
  hestara::DebugTrace("ParseCode is called\n");

  s_.clients.PostRxBuffer(work.data());
  s_.log.DisplayBinData(ids::kBytes, &work[0], 1);
  s_.log.DisplayBinData(ids::kBitmap, &work[1], 1);

  for (auto& entry : hestara::UploadItems(std::span<const std::uint8_t>(work.data(), static_cast<std::size_t>(n) + 1))) {
    std::uint8_t* at = entry.bytes.data();
    const std::uint8_t b = entry.Byte();
    const int item = entry.item;
    const unsigned h = entry.HouseCode();
    const char letter = hestara::kLetterOrder[h];
    const bool isFunction = entry.function;
    std::string line;

    if (!isFunction) {
      s_.events.TimeStamp(hestara::kEntryAddress, at, 1);
      const int unit = hestara::kUnitOfCode[b & 0x0F];
      char history[8];
      std::snprintf(history, sizeof history, "%c%d", letter, unit);
      szHistoryBuffer = history;
      // An address alone can be a trigger. On a match the status call, the flag reset and the
      // update of chLastHC below are skipped, while szHistoryBuffer already holds the new address.
      if (s_.macros.ReadMacro(szHistoryBuffer.c_str(), kMacroFromPowerLine, nullptr, s_.requests) != 0) {
        s_.log.HandleOutput(ids::kMacroReceived);
        return;
      }
      line = Format(ids::kItemAddress, item, letter, unit);
      // The flag has to be read before it is cleared on the next line. From a clear flag, two
      // addresses, a function and another address of one house pass false, false, true.
      s_.status.AddressUnit(h, b & 0x0F, bFunction[h] == 1);
      bFunction[h] = 0;
      chLastHC = b;
    } else {
      const unsigned f = b & 0x0F;
      const std::string name(hestara::FunctionName(f));
      line = Format(ids::kItemFunction, item, letter, name.c_str());
      if (f == hestara::kFnAllUnitsOff || f == hestara::kFnAllLightsOn) {
        s_.status.UpdateStatusAllUnits(at);
      } else if (const auto query = s_.status.UpdateStatus(at)) {
        std::string text = QueryText(*query);
        // With bAdjust 0 the query goes through the "Dim To" pass before it is translated. The
        // local string supplies the writable text the call takes.
        s_.translator.TranslateCommandLine(text.data(), 0, 0, nullptr, s_.requests);
      }
      bFunction[h] = 1;
      if (f == hestara::kFnOn || f == hestara::kFnOff) {
        // A function byte carries no unit, so the trigger's address part comes from the last
        // address entry, for example "A1" followed by a blank and the function's name.
        const std::string trigger = szHistoryBuffer + " " + name;
        if (s_.macros.ReadMacro(trigger.c_str(), kMacroFromPowerLine, at, s_.requests) != 0) {
          s_.log.HandleOutput(ids::kMacroReceived);
          return;
        }
      }
      // The last argument of each TimeStamp call is the number of bytes that belong to the entry:
      // two with a dim amount, four for an extended code, otherwise one.
      switch (f) {
        case hestara::kFnDim:
        case hestara::kFnBright:
          s_.events.TimeStamp(hestara::kEntryFunction, at, 2);
          line += Format(ids::kLevel, hestara::AmountToPercent(at[1]));
          break;
        case hestara::kFnExtendedCode:
          s_.events.TimeStamp(hestara::kEntryFunction, at, 4);
          line += Format(ids::kExtendedItem, static_cast<int>(hestara::kUnitOfCode[at[1] & 0x0F]),
                         static_cast<unsigned>(at[2]), static_cast<unsigned>(at[3]));
          break;
        case hestara::kFnHailRequest:
          s_.events.TimeStamp(hestara::kEntryFunction, at, 1);
          AnswerHail();
          break;
        case hestara::kFnHailAcknowledge:
          s_.events.TimeStamp(hestara::kEntryFunction, at, 1);
          PassHailAcknowledge(h);
          break;
        case hestara::kFnPresetDim0:
        case hestara::kFnPresetDim1: {
          s_.events.TimeStamp(hestara::kEntryFunction, at, 1);
          const int level = hestara::PresetDimLevel(b);
          // The line built above is replaced, not extended. The letter comes from the last address
          // byte, because the house bits of a preset dim belong to its level.
          line = Format(ids::kItemPresetDim, item, hestara::kLetterOrder[chLastHC >> 4], name.c_str(), level);
          break;
        }
        default:
          s_.events.TimeStamp(hestara::kEntryFunction, at, 1);
          break;
      }
    }
    s_.log.HandleOutput(std::string_view(line));
  }
  s_.log.HandleOutput(" ");
}

void Decoder::AnswerHail() {
  // The bridge's own house: the "Housecode" setting; anything but A..P
  // answers on house M (code 0).
  const std::string house = s_.settings.GetSetting("Housecode", "A");
  const unsigned k = hestara::FindLetterCode(house.empty() ? '\0' : house[0]);
  auto record = std::make_unique<hestara::CPortCommand>();
  // The house code fills the upper four bits: code 6 gives 6 * 16 + 9 = 105, or 0x69.
  record->BuildHailAck(static_cast<std::uint8_t>((k * 16 + 9) & 0xFF));
  s_.queue.QueueAtFront(std::move(record));
}

void Decoder::PassHailAcknowledge(unsigned houseCode) {
  // House A is bit 0 and house P bit 15, so C gives 1 << 2 = 4.
  const std::uint32_t bit = 1U << (hestara::kLetterOrder[houseCode] - 'A');
  const std::string title(s_.strings.Get(ids::kHousecodeTest));
  auto& windows = s_.windows;
  // The window is looked up when the posted call runs, and nothing is sent if it is absent by
  // then. Title and bit are copied, but the window system is held by reference and must still
  // exist.
  windows.Post([&windows, title, bit] {
    if (auto w = windows.LookUpWindow(std::nullopt, title)) windows.PostCommand(w, kNoticeHailAcknowledge, bit);
  });
}

}  // namespace gantrel
