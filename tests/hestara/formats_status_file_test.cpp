/*
 * Checks two binary formats: the status file, encoded and decoded as a fixed block of 5376 bytes,
 * and the two-way list, where one byte stands for one device. Sample fills the status tables with
 * a known pattern, so the tests can work out by hand which bytes belong at an offset and compare
 * what a decode returns. Short input is a normal case for the decoder: it returns false but still
 * fills in what it got.
 */
#include "hestara/formats/status_file.h"

#include <gtest/gtest.h>

#include <vector>

#include "hestara/formats/two_way_list.h"

namespace hestara {
namespace {

// The values depend on their indexes, so a swapped dimension or a wrong stride shows up. The cast
// keeps the low byte: row 3, index 100 gives 292, stored as 36.
StatusFileContent Sample() {
  StatusFileContent c;
  for (int row = 0; row < 4; ++row)
    for (int i = 0; i < 256; ++i) c.bStatus[row][i] = static_cast<std::uint8_t>(row * 64 + i);
  for (int h = 0; h < 16; ++h)
    for (int g = 0; g < 4; ++g) {
      // Sets the top byte as well, so the four bytes of a value reveal their order: [3][1] is
      // 0x01000301.
      c.iGroup[h][g] = (h << 8) | g | 0x01000000;
      for (int u = 0; u < 16; ++u) c.iOutput[h][g][u] = h * 1000 + g * 100 + u;
    }
  // A negative last value shows that the sign survives and that the table reaches the very end of
  // the file.
  c.iOutput[15][3][15] = -1;
  return c;
}

TEST(StatusFileTest, LayoutIsExactAndLittleEndian) {
  const auto bytes = EncodeStatusFile(Sample());
  // 4 * 256 status bytes, 16 * 4 group values and 16 * 4 * 16 output values of four bytes each:
  // 1024 + 256 + 4096.
  ASSERT_EQ(bytes.size(), 5376u);
  EXPECT_EQ(bytes[0], 0);
  EXPECT_EQ(bytes[2 * 256 + 5], 2 * 64 + 5);  // row 2, index 5
  // iGroup[3][1] at 1024 + (3 * 4 + 1) * 4.
  const std::size_t g = 1024 + 13 * 4;
  EXPECT_EQ(bytes[g], 0x01);
  EXPECT_EQ(bytes[g + 1], 0x03);
  EXPECT_EQ(bytes[g + 2], 0x00);
  EXPECT_EQ(bytes[g + 3], 0x01);
  // iOutput[2][1][3] = 2103 = 0x837 at 1280 + ((2 * 4 + 1) * 16 + 3) * 4.
  const std::size_t o = 1280 + (9 * 16 + 3) * 4;
  EXPECT_EQ(bytes[o], 0x37);
  EXPECT_EQ(bytes[o + 1], 0x08);
  for (std::size_t i = 5372; i < 5376; ++i) EXPECT_EQ(bytes[i], 0xFF);
}

bool Same(const StatusFileContent& a, const StatusFileContent& b) {
  return a.bStatus == b.bStatus && a.iGroup == b.iGroup && a.iOutput == b.iOutput;
}

TEST(StatusFileTest, ReadsWholeLongerAndShorterFiles) {
  const auto full = EncodeStatusFile(Sample());
  StatusFileContent read;
  EXPECT_TRUE(DecodeStatusFile(full, read));
  EXPECT_TRUE(Same(read, Sample()));

  std::vector<std::uint8_t> longer(full.begin(), full.end());
  // The 624 extra bytes are not zero, so they would show if they reached a table.
  longer.resize(6000, 0xEE);
  StatusFileContent fromLonger;
  EXPECT_TRUE(DecodeStatusFile(longer, fromLonger));
  EXPECT_TRUE(Same(fromLonger, Sample()));

  // 1100 bytes: bStatus whole, 76 bytes (19 values) of iGroup, iOutput zero.
  StatusFileContent partial;
  EXPECT_FALSE(DecodeStatusFile(std::span(full.data(), 1100), partial));
  EXPECT_EQ(partial.bStatus, Sample().bStatus);
  EXPECT_EQ(partial.iGroup[4][2], Sample().iGroup[4][2]);  // value 18
  EXPECT_EQ(partial.iGroup[4][3], 0);                      // value 19: not read
  for (const auto& house : partial.iOutput)
    for (const auto& group : house)
      for (auto v : group) EXPECT_EQ(v, 0);

  // A value read in part keeps the bytes that were read.
  StatusFileContent twoBytes;
  EXPECT_FALSE(DecodeStatusFile(std::span(full.data(), 1026), twoBytes));
  EXPECT_EQ(twoBytes.iGroup[0][0], 0x0000);  // Sample's low bytes of iGroup[0][0] are 00 00
  // Zero bytes could not prove that a partial value is kept, so this input puts 34 12 at offset
  // 1024; the two bytes not supplied stay zero and the value is 0x1234.
  std::vector<std::uint8_t> odd(1026, 0);
  odd[1024] = 0x34;
  odd[1025] = 0x12;
  EXPECT_FALSE(DecodeStatusFile(odd, twoBytes));
  EXPECT_EQ(twoBytes.iGroup[0][0], 0x1234);

  StatusFileContent empty;
  EXPECT_FALSE(DecodeStatusFile({}, empty));
  EXPECT_TRUE(Same(empty, StatusFileContent{}));
}

TEST(TwoWayListTest, EachByteNamesHouseAndUnit) {
  // The high four bits pick the house from A, and the low four bits plus one give the unit: 0x12
  // is house 1 (B), unit 3. A zero byte is device A1, not an end mark.
  const std::vector<std::uint8_t> bytes = {0x12, 0xF0, 0x8F, 0x00};
  const auto devices = ParseTwoWayList(bytes);
  ASSERT_EQ(devices.size(), 4u);
  EXPECT_EQ(DeviceText(devices[0]), "B3");
  EXPECT_EQ(DeviceText(devices[1]), "P1");
  EXPECT_EQ(DeviceText(devices[2]), "I16");
  EXPECT_EQ(DeviceText(devices[3]), "A1");
  // Input past the limit is cut, and repeated bytes are not merged.
  EXPECT_EQ(ParseTwoWayList(std::vector<std::uint8_t>(kMaxTwoWayBytes + 10, 0x12)).size(), kMaxTwoWayBytes);
}

TEST(TwoWayListTest, StatusQueryOfADevice) {
  EXPECT_EQ(StatusQueryText(TwoWayDeviceOf(0x8F)), "I16 Extended Code 023b");
}

}  // namespace
}  // namespace hestara
