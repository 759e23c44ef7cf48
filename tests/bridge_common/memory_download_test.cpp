// The memory image's download as both bridges run it: which blocks are
// queued in which order, when it stops, and what the count says.
#include "bridge_common/memory_download.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/fakes/fake_files.h"

namespace bridge_common {
namespace {

constexpr const char* kPath = "/wd/macro.~mp";

// "FB 0060" per queued block (its header and address); "line: ..." and
// "count: 00 00 07 00" in order with them.
class Journal final : public IMemoryDownloadSink {
 public:
  bool QueueBlock(const hestara::BlockTransmission& block) override {
    char text[16];
    std::snprintf(text, sizeof text, "%02X %02X%02X", block[0], block[1], block[2]);
    entries.emplace_back(text);
    return accepted-- > 0;
  }
  void Report(std::string_view line) override { entries.push_back("line: " + std::string(line)); }
  void AnnounceCount(std::span<const std::uint8_t, 4> value) override {
    char text[32];
    std::snprintf(text, sizeof text, "count: %02X %02X %02X %02X", value[0], value[1], value[2], value[3]);
    entries.emplace_back(text);
  }
  int accepted = 1000;  // blocks taken before the queue refuses
  std::vector<std::string> entries;
};

std::vector<std::uint8_t> ImageUpToBlock(int last) {
  std::vector<std::uint8_t> image(hestara::kImageSize, 0);
  if (last >= 0) image[static_cast<std::size_t>(last) * 16 + 5] = 0x42;
  return image;
}

struct DownloadCase {
  const char* what;
  std::optional<std::vector<std::uint8_t>> file;  // nullopt: no file
  int accepted;
  int result;
  std::vector<std::string> entries;
};

TEST(MemoryDownloadTest, BlocksFromTheLastNonEmptyOneDownToZero) {
  const DownloadCase cases[] = {
      {"no file", std::nullopt, 1000, 0, {}},
      {"short image", std::vector<std::uint8_t>(100, 1), 1000, 0,
       {"line: macro.~mp is incomplete (100 of 1024 bytes); nothing downloaded"}},
      {"all zero: only the empty-memory block", ImageUpToBlock(-1), 1000, 1, {"FB 0000", "count: 00 00 00 00"}},
      // Last non-empty block 5: a zero block 6 goes first, then 5 .. 0.
      {"up to block 5", ImageUpToBlock(5), 1000, 1,
       {"FB 0000", "FB 0060", "FB 0050", "FB 0040", "FB 0030", "FB 0020", "FB 0010", "FB 0000",
        "count: 00 00 07 00"}},
      {"the queue refuses the empty-memory block", ImageUpToBlock(5), 0, 0, {"FB 0000"}},
      {"the queue refuses the third block", ImageUpToBlock(5), 2, 0, {"FB 0000", "FB 0060", "FB 0050"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    hestara::fakes::FakeFiles files;
    if (c.file) files.Put(kPath, *c.file);
    Journal out;
    out.accepted = c.accepted;
    EXPECT_EQ(LoadMemoryImage(files, std::string(kPath), out), c.result);
    EXPECT_EQ(out.entries, c.entries);
  }
}

TEST(MemoryDownloadTest, NoPathReadsNothing) {
  hestara::fakes::FakeFiles files;
  files.Put(kPath, ImageUpToBlock(2));
  Journal out;
  EXPECT_EQ(LoadMemoryImage(files, std::nullopt, out), 0);
  EXPECT_TRUE(out.entries.empty());
}

}  // namespace
}  // namespace bridge_common
