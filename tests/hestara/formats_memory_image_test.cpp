/*
 * Pins the 1024-byte memory image: loading it, splitting it into download blocks, and turning its
 * tables back into readable command lines. The first two bytes point to an initiator table, whose
 * entries lead to macros elsewhere in the image; a two-byte notice names the macro that ran. Any
 * offset may come from damaged data, so several cases sit at the very end of the image, and a
 * closing loop feeds in random bytes.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "hestara/formats/memory_image.h"

namespace hestara {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Starts from an all-zero image and copies each part to its offset. Every part has to fit within
// kImageSize, as the copy does not check.
MemoryImage ImageWith(std::initializer_list<std::pair<int, std::vector<std::uint8_t>>> parts) {
  std::vector<std::uint8_t> bytes(kImageSize, 0);
  for (const auto& [offset, data] : parts) std::copy(data.begin(), data.end(), bytes.begin() + offset);
  return MemoryImage::FromBytes(bytes);
}

// A short file is filled up with zeros, and bytes past 1024 are dropped.
TEST(MemoryImageTest, ShortAndLongFiles) {
  const std::vector<std::uint8_t> shortFile = {1, 2, 3};
  const auto image = MemoryImage::FromBytes(shortFile);
  EXPECT_EQ(image.Bytes()[2], 3);
  EXPECT_EQ(image.Bytes()[3], 0);
  EXPECT_EQ(image.Bytes()[1023], 0);
  std::vector<std::uint8_t> longFile(1500, 7);
  longFile[1023] = 9;
  EXPECT_EQ(MemoryImage::FromBytes(longFile).Bytes()[1023], 9);
}

TEST(MemoryImageTest, BlocksAndTheirTransmission) {
  // A block is 0xFB, a two-byte address with the high byte first, and 16 data bytes, 19 in all.
  // This one points the table at offset 2, where the FF FF end mark stands.
  EXPECT_THAT(EmptyMemoryBlock(), ElementsAre(0xFB, 0, 0, 0, 2, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                              0xFF, 0xFF, 0xFF, 0xFF, 0xFF));
  // 5 * 16 + 15 = 95 is the last byte of block 5, so block 5 is the highest block in use.
  const auto image = ImageWith({{5 * 16 + 15, {0xAA}}, {1 * 16, {0x01}}});
  const auto blocks = image.DownloadBlocks();
  ASSERT_EQ(blocks.size(), 7u);  // zero block 6, then 5..0
  const int addresses[] = {0x60, 0x50, 0x40, 0x30, 0x20, 0x10, 0x00};
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    EXPECT_EQ(blocks[i][0], 0xFB);
    EXPECT_EQ(blocks[i][1] * 256 + blocks[i][2], addresses[i]);
  }
  EXPECT_EQ(blocks[0][18], 0);
  EXPECT_EQ(blocks[1][18], 0xAA);
  EXPECT_EQ(blocks[5][3], 0x01);

  EXPECT_THAT(MemoryImage().DownloadBlocks(), IsEmpty());
  // Byte 1023 lies in block 63, whose address is 63 * 16 = 0x3F0.
  const auto top = ImageWith({{1023, {1}}}).DownloadBlocks();
  ASSERT_EQ(top.size(), 64u);  // no zero block above block 63
  EXPECT_EQ(top[0][1] * 256 + top[0][2], 0x3F0);
}

// The example of the suite's documentation: initiator table at 0x0100 with
// the entry 66 80 40, macro at 0x0040 with one element, house A, On, unit code 6.
MemoryImage Example() {
  return ImageWith({{0, {0x01, 0x00}}, {0x100, {0x66, 0x80, 0x40, 0xFF, 0xFF}}, {0x40, {0x00, 0x01, 0x62, 0x00, 0x40}}});
}

// An entry holds the house and unit code, then a word whose top bit means On and whose low bits
// are the macro offset: 66 80 40 reads as A1 On for the macro at 0x0040. The notice selects the
// entries with the same offset.
TEST(MemoryImageTest, InitiatorsOfANotice) {
  const auto image = Example();
  struct {
    std::uint8_t notice[2];
    std::vector<std::string> lines;
  } cases[] = {
      {{0x00, 0x40}, {"A1 On"}},
      {{0x80, 0x40}, {"A1 On"}},  // bit 15 is not part of the offset
      {{0x00, 0x41}, {}},
      {{0x01, 0x40}, {}},
  };
  for (const auto& c : cases) {
    const auto replay = InitiatorLines(image.Bytes(), c.notice);
    EXPECT_FALSE(replay.badPointer);
    EXPECT_EQ(replay.lines, c.lines);
  }
  // Two entries for the macro, an Off one; the end mark stops the table.
  const auto two = ImageWith({{0, {0x01, 0x00}},
                              {0x100, {0x66, 0x80, 0x40, 0xEC, 0x00, 0x40, 0xFF, 0xFF, 0x00, 0x66, 0x80, 0x40}}});
  const std::uint8_t notice[2] = {0x00, 0x40};
  EXPECT_THAT(InitiatorLines(two.Bytes(), notice).lines, ElementsAre("A1 On", "B16 Off"));
  // A table that starts beyond the image, and one in the last bytes.
  EXPECT_TRUE(InitiatorLines(ImageWith({{0, {0x04, 0x01}}}).Bytes(), notice).badPointer);
  EXPECT_FALSE(InitiatorLines(ImageWith({{0, {0x04, 0x00}}}).Bytes(), notice).badPointer);
  // The table at 0x3FD has room for exactly one three-byte entry, ending at byte 1023. One byte
  // later the entry is incomplete and yields no line.
  EXPECT_THAT(InitiatorLines(ImageWith({{0, {0x03, 0xFD}}, {0x3FD, {0x66, 0x00, 0x40}}}).Bytes(), notice).lines,
              ElementsAre("A1 Off"));
  EXPECT_THAT(InitiatorLines(ImageWith({{0, {0x03, 0xFE}}, {0x3FE, {0x66, 0x00}}}).Bytes(), notice).lines, IsEmpty());
}

// An element is a house and function byte and a two-byte unit mask, with one more byte for Dim and
// Bright or three for an extended code. Mask bit n stands for unit code n: 0x8041 has bits 0, 6
// and 15, which are units 13, 1 and 10, listed in that order.
TEST(MemoryImageTest, ElementsOfAMacro) {
  struct {
    const char* name;
    std::vector<std::uint8_t> macro;  // at 0x200: unread byte, count, elements
    std::vector<std::string> lines;
  } cases[] = {
      {"on", {0, 1, 0x62, 0x00, 0x40}, {"A1 On"}},
      {"dim", {0, 1, 0x64, 0x00, 0x40, 0x0B}, {"A1 Dim 050%"}},
      {"bright pre-brightened", {0, 1, 0x65, 0x00, 0x40, 0x8B}, {"A1 Bright 178%"}},
      {"extended", {0, 1, 0x67, 0x00, 0x40, 0x99, 0x12, 0x31}, {"A1 Extended Code 1231"}},
      {"units in code order", {0, 1, 0x63, 0x80, 0x41}, {"A13,A1,A10 Off"}},
      {"all units off", {0, 1, 0x60, 0xFF, 0xFF}, {"A13,A5,A3,A11,A15,A7,A1,A9,A14,A6,A4,A12,A16,A8,A2,A10 All Units Off"}},
      {"empty mask is skipped, its length used",
       {0, 2, 0x64, 0x00, 0x00, 0x0B, 0xE2, 0x00, 0x40},
       {"B1 On"}},
      {"the count ends the list", {0, 1, 0x62, 0x00, 0x40, 0x63, 0x00, 0x40}, {"A1 On"}},
      {"count 0", {0, 0, 0x62, 0x00, 0x40}, {}},
  };
  for (const auto& c : cases) {
    const auto image = ImageWith({{0x200, c.macro}});
    // The dim byte counts in steps of 22: 0x0B is 11, shown as 50%. With its top bit set, 0x8B,
    // 128 is added to the percentage, giving 178%.
    EXPECT_EQ(MacroElementLines(image.Bytes(), 0x200), c.lines) << c.name;
  }
}

TEST(MemoryImageTest, NothingIsReadPastTheImage) {
  // A macro needs at least its unread first byte and its count, so 1022 is the last valid offset.
  EXPECT_TRUE(MacroOffsetValid(1022));
  EXPECT_FALSE(MacroOffsetValid(1023));
  EXPECT_FALSE(MacroOffsetValid(1025));
  const std::uint8_t notice[2] = {0x84, 0x01};
  EXPECT_EQ(MacroOffsetOfNotice(notice), 1025);
  // An element that would reach past byte 1023 ends the list.
  EXPECT_THAT(MacroElementLines(ImageWith({{1016, {0, 3, 0x62, 0x00, 0x40, 0x64, 0x00, 0x40}}}).Bytes(), 1016),
              ElementsAre("A1 On"));
  // From 1016, two leading bytes and two three-byte elements end exactly at 1024, so both are
  // read. A Dim in second place would need one byte more.
  EXPECT_THAT(MacroElementLines(ImageWith({{1016, {0, 2, 0x62, 0x00, 0x40, 0x62, 0x00, 0x40}}}).Bytes(), 1016),
              ElementsAre("A1 On", "A1 On"));
  EXPECT_THAT(MacroElementLines(MemoryImage().Bytes(), 1023), IsEmpty());

  // The fixed seed makes every run use the same images, so a failure can be repeated.
  std::mt19937 random(5);
  for (int round = 0; round < 500; ++round) {
    std::vector<std::uint8_t> bytes(kImageSize);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    const auto image = MemoryImage::FromBytes(bytes);
    const std::uint8_t n[2] = {static_cast<std::uint8_t>(random()), static_cast<std::uint8_t>(random())};
    (void)InitiatorLines(image.Bytes(), n);
    // A notice can name an offset up to 0x7FFF; the remainder brings it into the image, including
    // its last byte.
    for (const auto& line : MacroElementLines(image.Bytes(), MacroOffsetOfNotice(n) % kImageSize)) {
      // Up to 16 units of at most four characters each, such as \"A16,\", plus 30 for the function
      // text.
      EXPECT_LT(line.size(), 16u * 4 + 30) << line;
    }
  }
}

}  // namespace
}  // namespace hestara
