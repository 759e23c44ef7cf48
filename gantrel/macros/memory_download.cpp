/*
 * Sends the saved memory image to the interface as queued requests. LoadEEPROMMacro reads the file
 * and turns down a short one before anything is queued, then passes the emptying block and the
 * image blocks to QueueBlock, which logs and queues them one by one. The progress notice goes out
 * last, when the blocks are queued but not necessarily transmitted.
 */
#include "gantrel/macros/memory_download.h"

#include <cstdio>
#include <string>

#include "hestara/protocol/little_endian.h"

namespace gantrel {

CMemoryDownload::CMemoryDownload(ICommandQueue& queue, ICommsLog& log, hestara::platform::IFileSystem& files,
                                 SendAppDataFn sendAppData, WorkingDirectoryFn workingDirectory)
    : queue_(queue),
      log_(log),
      files_(files),
      sendAppData_(std::move(sendAppData)),
      workingDirectory_(std::move(workingDirectory)) {}

void CMemoryDownload::QueueBlock(const hestara::BlockTransmission& block) {
  hestara::CCommand request;
  // A block that SetData refuses is neither logged nor queued.
  if (!request.SetData(block.data(), static_cast<int>(block.size()), hestara::kCmdMemoryBlock)) return;
  log_.DisplayCommand(request);
  queue_.QueueMessage(request);
}

int CMemoryDownload::LoadEEPROMMacro() {
  std::string directory;
  if (workingDirectory_) directory = workingDirectory_().value_or(std::string());
  const auto bytes = files_.ReadAll(directory + kMemoryImageFileName, hestara::kImageSize);
  if (!bytes) return 0;
  if (bytes->size() < static_cast<std::size_t>(hestara::kImageSize)) {
    // A short image (cut off while it was written, or not an image at all)
    // would wipe the interface memory past its end: nothing is sent.
    char line[112];
    std::snprintf(line, sizeof line, "%s is incomplete (%zu of %d bytes); nothing downloaded", kMemoryImageFileName,
                  bytes->size(), hestara::kImageSize);
    log_.HandleOutput(std::string_view(line));
    return 0;
  }
  const auto image = hestara::MemoryImage::FromBytes(*bytes);

  // Must go first: queued later, it would empty memory that image blocks had already filled.
  QueueBlock(hestara::EmptyMemoryBlock());
  const auto blocks = image.DownloadBlocks();
  for (const auto& block : blocks) QueueBlock(block);

  // The count in the upper 16 bits.
  const auto data = hestara::PackLittleEndian32(static_cast<std::uint32_t>(blocks.size()) << 16);
  // Three image blocks give 0x00030000, sent as the bytes 00 00 03 00; the emptying block is not
  // counted.
  if (sendAppData_) sendAppData_(kDownloadProgressNotice, data.data(), 4);
  return 1;
}

}  // namespace gantrel
