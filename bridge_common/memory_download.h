#pragma once
// The download of the memory image "macro.~mp" to the interface, written once
// for both bridges: the file is read anew, an image shorter than the memory is
// not sent (a line says so), else first the block that makes the interface
// memory empty, then the image from its last block that is not empty down to
// block 0 (which holds the initiator table's offset and so comes last), and
// at the end the number of image blocks, in the upper 16 bits of a 32-bit
// value. How a block is queued, where the line goes and who hears the count
// is each bridge's, behind the sink the caller passes.
//
// Runs on the caller's thread (both bridges: the main window's).
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "hestara/formats/memory_image.h"
#include "platform/files.h"

namespace bridge_common {

inline constexpr const char* kMemoryImageFileName = "macro.~mp";

class IMemoryDownloadSink {
 public:
  virtual ~IMemoryDownloadSink() = default;
  // Queues one block; false when it could not be: the download stops there.
  virtual bool QueueBlock(const hestara::BlockTransmission& block) = 0;
  // A line for the bridge's trace.
  virtual void Report(std::string_view line) = 0;
  // The count of image blocks in the upper 16 bits, little-endian.
  virtual void AnnounceCount(std::span<const std::uint8_t, 4> value) = 0;
};

// path: the image's path, nullopt when it cannot be formed. 1 when the image
// was read and every block queued (the count announced), else 0.
int LoadMemoryImage(hestara::platform::IFileSystem& files, const std::optional<std::string>& path,
                    IMemoryDownloadSink& out);

}  // namespace bridge_common
