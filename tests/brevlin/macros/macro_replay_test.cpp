// The older bridge's replay of the macros the interface ran from its memory.
#include "brevlin/macros/macro_replay.h"

#include "tests/brevlin/language/language_harness.h"
#include "hestara/formats/memory_image.h"

namespace brevlin::testing {
namespace {

// Image with the initiator table at 0x0100 holding A1 On -> macro 0x0040, and
// a macro at 0x0040 of one element: house A, On, unit code 6.
Bytes ReplayImage() {
  Bytes image(hestara::kImageSize, 0);
  image[0] = 0x01;
  image[1] = 0x00;
  const Bytes entry = {0x66, 0x80, 0x40, 0xFF, 0xFF};
  std::copy(entry.begin(), entry.end(), image.begin() + 0x100);
  const Bytes macro = {0x00, 0x01, 0x62, 0x00, 0x40};
  std::copy(macro.begin(), macro.end(), image.begin() + 0x40);
  return image;
}

TEST(BrevlinMacroReplayTest, PlayEepromTakesTheFifteenBitOffsetAndOnlyRecords) {
  struct Case {
    Bytes notice;
    std::vector<std::string> journal;
  };
  const std::vector<std::string> replay = {"screen: A1 On", "queue: 04 66 t2", "queue: 06 62 t2",
                                           "screen: A1 On", "queue: 04 66 t2", "queue: 06 62 t2"};
  const Case cases[] = {
      {{0x00, 0x40}, replay},
      {{0x80, 0x40}, replay},  // bit 15 is not part of the offset
      {{0x04, 0x01}, {"screen: Incorrect pointer"}},  // 1025
      {{0x00, 0x80}, {}},  // no initiator, an empty macro
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Hex(c.notice));
    Harness h;
    h.PutFile(kMemoryImageFileName, ReplayImage());
    int queued = 0;
    for (const auto& line : c.journal) queued += line.starts_with("queue: ") ? 1 : 0;
    h.Expect(queued);
    Bytes buffer = c.notice;
    buffer.resize(hestara::kDrvBufferSize, 0);
    h.language.Replay().PlayEEPROM(buffer);
    EXPECT_EQ(h.journal, c.journal);
  }
  {
    Harness h;  // without the image nothing happens
    h.language.Replay().PlayEEPROM(Bytes{0x00, 0x40});
    EXPECT_TRUE(h.journal.empty());
  }
  {
    Harness h;  // a table offset beyond the image: no initiators, no message
    Bytes image = ReplayImage();
    image[0] = 0x04;
    image[1] = 0x01;
    EXPECT_EQ(h.language.Replay().StuffInitiators(std::span<const std::uint8_t, 1024>(image.data(), 1024),
                                           Bytes{0x00, 0x40}.data()),
              0);
    EXPECT_TRUE(h.journal.empty());
  }
}

}  // namespace
}  // namespace brevlin::testing
