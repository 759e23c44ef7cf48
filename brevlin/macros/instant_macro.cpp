#include "brevlin/macros/instant_macro.h"

#include <algorithm>
#include <string>

#include "brevlin/queue/transmit_queue.h"
#include "hestara/protocol/codes.h"
#include "hestara/protocol/driver_data.h"
#include "platform/settings_helpers.h"

namespace brevlin {

namespace {

void Clear(std::array<std::uint8_t, kInstantMacroSize>& block) {
  block.fill(0);
  block[0] = hestara::kMemoryBlock;
}

}  // namespace

CInstantMacro::CInstantMacro(IMessageQueue& queue, IScreenText& screen, hestara::platform::IFileSystem& files,
                             hestara::platform::ISettingsStore& settings, const hestara::BrevlinStringTable& strings)
    : queue_(queue), screen_(screen), files_(files), settings_(settings), strings_(strings) {
  Clear(bInstantMacro_);
}

bool CInstantMacro::IsRV20T() const { return queue_.InterfaceModel() == hestara::kModelRV20T; }

void CInstantMacro::ReadBlock(std::array<std::uint8_t, kInstantMacroSize>& block) {
  Clear(block);
  if (const auto path = hestara::platform::LocalFilePath(settings_, strings_, kInstantMacroFileName)) {
    if (const auto bytes = files_.ReadAll(*path, kInstantMacroSize)) {
      std::copy(bytes->begin(), bytes->end(), block.begin());
    }
  }
}

int CInstantMacro::LoadInstantMacro() {
  Clear(bInstantMacro_);
  if (!IsRV20T()) return 0;
  ReadBlock(bInstantMacro_);
  return 1;
}

void CInstantMacro::DownloadRV20Macro() {
  std::array<std::uint8_t, kInstantMacroSize> block{};
  ReadBlock(block);
  queue_.QueueMessage(block, kTypeBlock, 0);
}

void CInstantMacro::DownloadNewMacroSet() {
  if (!IsRV20T()) return;
  queue_.QueueMessage(bInstantMacro_, kTypeBlock, 0);
  // Replaced as a whole: a reader sees the old block or the new one, and a
  // link planted under the name is replaced, never followed.
  std::string reason;
  const auto path = hestara::platform::LocalFilePath(settings_, strings_, kInstantMacroFileName);
  if (!path || !files_.ReplaceOrExplain(*path, bInstantMacro_, reason)) {
    screen_.HandleOutputText(std::string("Cannot save ") + kInstantMacroFileName + ": " +
                             (path ? reason : std::string("the path is longer than 255 characters")));
  }
}

}  // namespace brevlin
