/*
 * Replays a macro from the saved memory image. PlayEEPROM loads the image, checks the notice's
 * offset, has StuffInitiators replay the matching initiators, then replays the macro's elements.
 * Both kinds of line go through Replay, which gives the translator a writable copy and a sink that
 * drops its requests.
 */
#include "gantrel/macros/macro_replay.h"

#include "gantrel/macros/memory_download.h"
#include "gantrel/string_ids.h"

namespace gantrel {

namespace {
constexpr char kAlreadySent = 2;
}  // namespace

CMacroReplay::CMacroReplay(ITranslator& translator, ICommsLog& log, hestara::platform::IFileSystem& files,
                           WorkingDirectoryFn workingDirectory)
    : translator_(translator), log_(log), files_(files), workingDirectory_(std::move(workingDirectory)) {}

void CMacroReplay::Replay(std::string line) {
  CDiscardSink alreadySent;  // a replay never transmits
  translator_.TranslateCommandLine(line.data(), kAlreadySent, 1, nullptr, alreadySent);
}

void CMacroReplay::PlayEEPROM(const std::uint8_t* lpbE2Addr) {
  if (lpbE2Addr == nullptr) return;
  std::string directory;
  if (workingDirectory_) directory = workingDirectory_().value_or(std::string());
  const auto bytes = files_.ReadAll(directory + kMemoryImageFileName, hestara::kImageSize);
  if (!bytes) return;
  const auto image = hestara::MemoryImage::FromBytes(*bytes);

  const int offset = hestara::MacroOffsetOfNotice(lpbE2Addr);
  // Checked before anything is replayed, so a bad offset does not leave initiators without their
  // elements.
  if (!hestara::MacroOffsetValid(offset)) {
    log_.HandleOutput(ids::kIncorrectPointer);
    return;
  }
  // The result is ignored: the elements are replayed even when no initiator matched.
  StuffInitiators(image.Bytes(), lpbE2Addr);
  for (auto& line : hestara::MacroElementLines(image.Bytes(), offset)) Replay(std::move(line));
}

int CMacroReplay::StuffInitiators(std::span<const std::uint8_t, hestara::kImageSize> pbEEPROM,
                                  const std::uint8_t* lpbE2Addr) {
  if (lpbE2Addr == nullptr) return 0;
  auto replay = hestara::InitiatorLines(pbEEPROM, lpbE2Addr);
  if (replay.badPointer) {
    log_.HandleOutput(ids::kIncorrectPointer);
    return 0;
  }
  for (auto& line : replay.lines) Replay(std::move(line));
  // Moving the strings out leaves the number of entries unchanged, so empty() still tells whether
  // lines were found.
  return replay.lines.empty() ? 0 : 1;
}

}  // namespace gantrel
