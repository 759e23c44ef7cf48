/*
 * Sends the stored memory image to the interface by joining the shared image walk to this bridge's
 * queue, log and client notices. LoadEEPROMMacro resolves the path and lends the walk a
 * SerialDownload; the walk calls back into it with blocks, report lines and the count.
 */
#include "gantrel/macros/memory_download.h"

#include <string>

#include "bridge_common/memory_download.h"

namespace gantrel {

CMemoryDownload::CMemoryDownload(ICommandQueue& queue, ICommsLog& log, hestara::platform::IFileSystem& files,
                                 SendAppDataFn sendAppData, WorkingDirectoryFn workingDirectory)
    : queue_(queue),
      log_(log),
      files_(files),
      sendAppData_(std::move(sendAppData)),
      workingDirectory_(std::move(workingDirectory)) {}

namespace {

// The serial bridge's side of the download: each block a memory-block
// request, logged and queued (a failure to queue is not detected).
class SerialDownload final : public bridge_common::IMemoryDownloadSink {
 public:
  SerialDownload(ICommandQueue& queue, ICommsLog& log, const SendAppDataFn& sendAppData)
      : queue_(queue), log_(log), sendAppData_(sendAppData) {}
  bool QueueBlock(const hestara::BlockTransmission& block) override {
    hestara::CCommand request;
    // A block that SetData refuses is skipped without a log line or a queue entry, and the walk
    // still gets true.
    if (!request.SetData(block.data(), static_cast<int>(block.size()), hestara::kCmdMemoryBlock)) return true;
    // Logged before queueing, so this line precedes any that sending the block produces.
    log_.DisplayCommand(request);
    queue_.QueueMessage(request);
    return true;
  }
  void Report(std::string_view line) override { log_.HandleOutput(line); }
  void AnnounceCount(std::span<const std::uint8_t, 4> value) override {
    // Calling an empty std::function would throw, hence the test.
    if (sendAppData_) sendAppData_(kDownloadProgressNotice, value.data(), 4);
  }

 private:
  ICommandQueue& queue_;
  ICommsLog& log_;
  const SendAppDataFn& sendAppData_;
};

}  // namespace

int CMemoryDownload::LoadEEPROMMacro() {
  std::string directory;
  if (workingDirectory_) directory = workingDirectory_().value_or(std::string());
  SerialDownload out(queue_, log_, sendAppData_);
  // No separator is added: "/data/" gives "/data/macro.~mp".
  return bridge_common::LoadMemoryImage(files_, directory + kMemoryImageFileName, out);
}

}  // namespace gantrel
