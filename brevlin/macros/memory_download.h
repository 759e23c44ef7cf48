#pragma once
// The older bridge's download of the memory image "macro.~mp" (the walk:
// bridge_common/memory_download.h): each block is queued as a block message
// (type 1, 19 bytes); a block that cannot be queued ends the download with 0
// and no count. The number of image blocks goes to the communications window
// with the count in the upper 16 bits.
//
// One thread: the main window's loop.
#include <cstdint>

#include "bridge_common/memory_download.h"
#include "brevlin/driver_link/link_collaborators.h"
#include "brevlin/language/collaborators.h"
#include "brevlin/queue/queue_collaborators.h"
#include "hestara/strings/string_table.h"
#include "platform/files.h"
#include "platform/settings.h"

namespace brevlin {

using bridge_common::kMemoryImageFileName;
// The download's progress notice: the count of image blocks in the upper 16 bits.
inline constexpr std::uint32_t kAppDownloadCount = kAppBlockSent;

class CMemoryDownload {
 public:
  CMemoryDownload(IMessageQueue& queue, IScreenText& screen, IAppDataSender& app,
                  hestara::platform::IFileSystem& files, hestara::platform::ISettingsStore& settings,
                  const hestara::BrevlinStringTable& strings)
      : queue_(queue), screen_(screen), app_(app), files_(files), settings_(settings), strings_(strings) {}

  // 1 when the image was read and every block queued, else 0.
  int LoadEEPROMMacro();

 private:
  IMessageQueue& queue_;
  IScreenText& screen_;
  IAppDataSender& app_;
  hestara::platform::IFileSystem& files_;
  hestara::platform::ISettingsStore& settings_;
  const hestara::BrevlinStringTable& strings_;
};

}  // namespace brevlin
