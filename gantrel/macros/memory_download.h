#pragma once
// The download of the memory image "macro.~mp" to the interface (the walk:
// bridge_common/memory_download.h). Each block is queued as a memory-block
// request and written to the communications log; the number of image blocks
// is announced as notice 210 with the count in the upper 16 bits (the link
// announces each completed block with the value 1).
#include <cstdint>
#include <functional>

#include "bridge_common/memory_download.h"
#include "gantrel/link/command_queue.h"
#include "gantrel/logs/comms_log.h"
#include "gantrel/macros/working_directory.h"
#include "hestara/formats/memory_image.h"
#include "hestara/protocol/command.h"
#include "platform/files.h"

namespace gantrel {

using bridge_common::kMemoryImageFileName;
inline constexpr std::uint8_t kDownloadProgressNotice = 0xD2;  // 210

// SendAppData(id, bytes, size): the notice to the suite's windows.
using SendAppDataFn = std::function<void(std::uint8_t id, const std::uint8_t* bytes, int size)>;

// Runs on the main thread.
class CMemoryDownload {
 public:
  CMemoryDownload(ICommandQueue& queue, ICommsLog& log, hestara::platform::IFileSystem& files,
                  SendAppDataFn sendAppData, WorkingDirectoryFn workingDirectory);

  // 1 when the image file was read (and the download queued), else 0. An
  // image shorter than the memory is not sent (a line in the log says so).
  int LoadEEPROMMacro();

 private:
  ICommandQueue& queue_;
  ICommsLog& log_;
  hestara::platform::IFileSystem& files_;
  SendAppDataFn sendAppData_;
  WorkingDirectoryFn workingDirectory_;
};

}  // namespace gantrel
