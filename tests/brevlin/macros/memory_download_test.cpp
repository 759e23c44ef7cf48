// The older bridge's download of the memory image.
#include "brevlin/macros/memory_download.h"

#include "tests/brevlin/language/language_harness.h"
#include "hestara/formats/memory_image.h"

namespace brevlin::testing {
namespace {

using ::testing::_;
using ::testing::ElementsAre;

TEST(BrevlinMemoryDownloadTest, LoadEepromMacroQueuesNineteenByteBlocks) {
  Bytes image(hestara::kImageSize, 0);
  for (int b = 0; b <= 5; ++b) image[b * 16 + 3] = static_cast<std::uint8_t>(b + 1);
  {
    Harness h;
    h.PutFile(kMemoryImageFileName, image);
    std::vector<Bytes> blocks;
    EXPECT_CALL(h.queue, QueueMessage(_, kTypeBlock, 0)).Times(8).WillRepeatedly([&](auto bytes, auto, auto) {
      blocks.emplace_back(bytes.begin(), bytes.end());
      return 1;
    });
    EXPECT_EQ(h.language.MemoryDownload().LoadEEPROMMacro(), 1);
    ASSERT_EQ(blocks.size(), 8u);
    const auto empty = hestara::EmptyMemoryBlock();
    EXPECT_EQ(blocks[0], Bytes(empty.begin(), empty.end()));
    std::vector<int> addresses;
    for (const auto& b : blocks) {
      EXPECT_EQ(b.size(), 19u);
      addresses.push_back(b[1] * 256 + b[2]);
    }
    // The empty memory, a zero block for block 6, then blocks 5 down to 0.
    EXPECT_THAT(addresses, ElementsAre(0, 0x60, 0x50, 0x40, 0x30, 0x20, 0x10, 0));
    EXPECT_EQ(blocks[1][3 + 3], 0);
    EXPECT_EQ(blocks[2][3 + 3], 6);
    EXPECT_EQ(h.app.sent, (std::vector<RecordingApp::Sent>{{kAppBlockSent, {0x00, 0x00, 0x07, 0x00}}}));
  }
  {
    Harness h;  // a block that cannot be queued ends the download without the count
    h.PutFile(kMemoryImageFileName, image);
    int calls = 0;
    EXPECT_CALL(h.queue, QueueMessage(_, kTypeBlock, 0)).Times(3).WillRepeatedly([&](auto, auto, auto) {
      return ++calls < 3 ? 1 : 0;
    });
    EXPECT_EQ(h.language.MemoryDownload().LoadEEPROMMacro(), 0);
    EXPECT_TRUE(h.app.sent.empty());
  }
  {
    Harness h;  // no image, or a short one: nothing is sent
    EXPECT_EQ(h.language.MemoryDownload().LoadEEPROMMacro(), 0);
    h.PutFile(kMemoryImageFileName, Bytes(100, 1));
    EXPECT_EQ(h.language.MemoryDownload().LoadEEPROMMacro(), 0);
    EXPECT_EQ(h.journal, (std::vector<std::string>{"screen: macro.~mp is incomplete (100 of 1024 bytes); nothing "
                                                   "downloaded"}));
    EXPECT_TRUE(h.app.sent.empty());
  }
}

}  // namespace
}  // namespace brevlin::testing
