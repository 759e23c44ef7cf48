/*
 * Pins the byte layout of two structures exchanged with the driver, by packing them, checking
 * single offsets and unpacking them again. Both layouts have a fixed size, and unpacking refuses
 * input of any other length.
 */
#include "hestara/protocol/driver_data.h"

#include <gtest/gtest.h>

#include <vector>

namespace hestara {
namespace {

// The 262 bytes are four single-byte fields, the 256-byte buffer at offsets 4 to 259, and two more
// single-byte fields.
TEST(DriverData, PacksEveryFieldAtItsOffset) {
  tagDRVDATA data;
  data.bTransmitFlags = kTxChecksumMatched;
  data.bReceivedFlags = kRxTimeRequestRp20;
  data.bCheckSum = 0x6A;
  data.bPos = 14;
  // The pattern gives each buffer position a different value, so a shifted copy would show.
  for (std::size_t i = 0; i < kDrvBufferSize; ++i) data.bBuffer[i] = static_cast<std::uint8_t>(i ^ 0x5A);
  data.bInterface = kModelRP20T;
  data.bInformOffset = 7;
  const auto bytes = PackDriverData(data);
  ASSERT_EQ(bytes.size(), 262u);
  EXPECT_EQ(bytes[0], 2);
  EXPECT_EQ(bytes[1], 33);
  EXPECT_EQ(bytes[2], 0x6A);
  EXPECT_EQ(bytes[3], 14);
  EXPECT_EQ(bytes[4], 0x5A);
  EXPECT_EQ(bytes[259], 255 ^ 0x5A);
  EXPECT_EQ(bytes[260], 3);
  EXPECT_EQ(bytes[261], 7);

  const auto back = UnpackDriverData(bytes);
  ASSERT_TRUE(back);
  // Packing the unpacked data again compares every byte at once.
  EXPECT_EQ(PackDriverData(*back), bytes);
}

TEST(DriverData, UnpackRefusesAnyOtherSize) {
  // 261 and 263 lie on either side of the valid size: longer input is refused, not cut.
  for (std::size_t size : {0u, 1u, 261u, 263u}) {
    const std::vector<std::uint8_t> bytes(size, 1);
    EXPECT_FALSE(UnpackDriverData(bytes)) << size;
  }
}

TEST(DriverData, RegistrationIsTwoLittleEndianWords) {
  tagREGISTERCOMMS info;
  info.hWnd = 0x12345678;
  info.uiMessage = 0xC0DE;
  const auto bytes = PackRegisterComms(info);
  const std::vector<std::uint8_t> expected = {0x78, 0x56, 0x34, 0x12, 0xDE, 0xC0, 0x00, 0x00};
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), expected);
  const auto back = UnpackRegisterComms(bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->hWnd, 0x12345678u);
  EXPECT_EQ(back->uiMessage, 0xC0DEu);
  EXPECT_FALSE(UnpackRegisterComms(std::vector<std::uint8_t>(7, 0)));
  EXPECT_FALSE(UnpackRegisterComms(std::vector<std::uint8_t>(9, 0)));
}

}  // namespace
}  // namespace hestara
