#include "bridge_common/memory_download.h"

#include <cstdio>

#include "hestara/protocol/little_endian.h"

namespace bridge_common {

int LoadMemoryImage(hestara::platform::IFileSystem& files, const std::optional<std::string>& path,
                    IMemoryDownloadSink& out) {
  if (!path) return 0;
  const auto bytes = files.ReadAll(*path, hestara::kImageSize);
  if (!bytes) return 0;
  if (bytes->size() < static_cast<std::size_t>(hestara::kImageSize)) {
    // A short image (cut off while it was written, or not an image at all)
    // would wipe the interface memory past its end: nothing is sent.
    char line[112];
    std::snprintf(line, sizeof line, "%s is incomplete (%zu of %d bytes); nothing downloaded", kMemoryImageFileName,
                  bytes->size(), hestara::kImageSize);
    out.Report(line);
    return 0;
  }
  const auto image = hestara::MemoryImage::FromBytes(*bytes);
  if (!out.QueueBlock(hestara::EmptyMemoryBlock())) return 0;
  const auto blocks = image.DownloadBlocks();
  for (const auto& block : blocks) {
    if (!out.QueueBlock(block)) return 0;
  }
  const auto count = hestara::PackLittleEndian32(static_cast<std::uint32_t>(blocks.size()) << 16);
  out.AnnounceCount(count);
  return 1;
}

}  // namespace bridge_common
