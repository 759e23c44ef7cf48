#include "brevlin/macros/macro_replay.h"

#include "brevlin/macros/memory_download.h"
#include "brevlin/queue/transmit_queue.h"
#include "brevlin/string_ids.h"
#include "platform/settings_helpers.h"

namespace brevlin {

void CMacroReplay::PlayEEPROM(std::span<const std::uint8_t> buffer) {
  if (buffer.size() < 2) return;
  const auto path = hestara::platform::LocalFilePath(settings_, strings_, kMemoryImageFileName);
  if (!path) return;
  const auto bytes = files_.ReadAll(*path, hestara::kImageSize);
  if (!bytes) return;
  const auto image = hestara::MemoryImage::FromBytes(*bytes);
  const std::uint8_t notice[] = {static_cast<std::uint8_t>(buffer[0] & 0x7F), buffer[1]};
  const int offset = hestara::MacroOffsetOfNotice(notice);
  if (!hestara::MacroOffsetValid(offset)) {
    screen_.HandleOutput(ids::kIncorrectPointer);
    return;
  }
  StuffInitiators(image.Bytes(), notice);
  // Traffic the interface has sent already: recorded, never transmitted.
  for (const auto& line : hestara::MacroElementLines(image.Bytes(), offset)) {
    translator_.TranslateCommandLine(line, kTypeRecordOnly, true, nullptr);
    history_.ClearHistory();
  }
}

int CMacroReplay::StuffInitiators(std::span<const std::uint8_t, hestara::kImageSize> pbEEPROM,
                                  const std::uint8_t* lpbE2Addr) {
  if (lpbE2Addr == nullptr) return 0;
  const auto replay = hestara::InitiatorLines(pbEEPROM, lpbE2Addr);
  if (replay.badPointer) return 0;  // no message here, unlike the serial bridge
  for (const auto& line : replay.lines) translator_.TranslateCommandLine(line, kTypeRecordOnly, true, nullptr);
  return replay.lines.empty() ? 0 : 1;
}

}  // namespace brevlin
