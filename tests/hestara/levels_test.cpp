/*
 * Checks the conversions between the scales for a lamp's brightness: percent, an amount up to 210,
 * dim steps up to 20, the dims byte built from steps, and extended levels up to 62. Tables pin the
 * rounding and the limits at both ends. The scales do not all convert back exactly, so the round
 * trips are tested just where they hold.
 */
#include <gtest/gtest.h>

#include "hestara/levels/dim_levels.h"

namespace hestara {
namespace {

TEST(DimLevelsTest, PercentAmountAndSteps) {
  struct {
    int percent, amount, steps;
  } cases[] = {
      {0, 0, 1}, {10, 21, 3}, {50, 105, 11}, {70, 147, 14}, {100, 210, 20},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PercentToAmount(c.percent), c.amount) << c.percent;
    EXPECT_EQ(AmountToPercent(c.amount), c.percent) << c.percent;
    EXPECT_EQ(PercentToSteps(c.percent), c.steps) << c.percent;
  }
  EXPECT_EQ(AmountToPercent(105), 50);
  // The step count sits above the low three bits: 11 * 8 = 88, or 0x58.
  EXPECT_EQ(StepsToDims(11), 0x58);
  EXPECT_EQ(StepsToDims(kFullBrightenSteps), kFullBrightenDims);
}

TEST(DimLevelsTest, ImageDimByte) {
  struct {
    // Bit 7 is a flag that adds 128 to the percentage, while the low seven bits are the steps:
    // 0x8B is 128 + 11, and 11 steps are 50 %, so the result is 178.
    std::uint8_t image;
    int percent;
  } cases[] = {
      {3, 10},    {4, 19},   {11, 50},  {12, 60},   {20, 100},  {1, 3},   {2, 9},
      {13, 66},   {19, 98},  {21, 100}, {127, 100},  // beyond 20 steps the lamp is full
      {0, 0},                                         // not -1
      {0x8B, 178},                                    // 50 % with the pre-brighten flag
      {0x80, 128}, {0xFF, 228},
  };
  for (const auto& c : cases) EXPECT_EQ(ImageDimToPercent(c.image), c.percent) << int(c.image);
}

// Zero is left out because it does not come back: 0 % becomes 1 step, which reads as 3 %.
TEST(DimLevelsTest, TenPercentStepsComeBackExactly) {
  for (int p = 10; p <= 100; p += 10) {
    EXPECT_EQ(ImageDimToPercent(static_cast<std::uint8_t>(PercentToSteps(p))), p) << p;
  }
}

TEST(DimLevelsTest, ExtendedLevel) {
  struct {
    // The level is percent * 62 / 100 rounded down, then held within 1 to 62: 30 % gives 18.6, so
    // 18, and 1 % gives 0, raised to 1.
    int percent, level;
  } cases[] = {{30, 18}, {50, 31}, {100, 62}, {0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 2}, {150, 62}, {-5, 1}};
  for (const auto& c : cases) EXPECT_EQ(PercentToExtendedLevel(c.percent), c.level) << c.percent;
}

TEST(LevelsTest, RequestLevelsOfTextTakeAnyNumber) {
  struct Case {
    long long percent;
    int bLevel, bDims;
  };
  // Nothing is clamped in bLevel; it keeps the low byte of percent * 21 / 10. For 2147483519 that
  // is 4509715389, whose low byte is 0xBD, and -5 gives -10, stored as 246.
  for (const auto& c : {Case{50, 105, 0x58}, Case{100, 210, 0xA0}, Case{0, 0, 0x08}, Case{70, 147, 0x70},
                        Case{22, 46, 0x28}, Case{2147483519, 0xBD, 0x70}, Case{-5, 246, 0x08}}) {
    const RequestLevel level = RequestLevelOf(c.percent);
    EXPECT_EQ(level.bLevel, c.bLevel) << c.percent;
    EXPECT_EQ(level.bDims, c.bDims) << c.percent;
  }
}

TEST(LevelsTest, StepsAndExtendedLevelsAsPercent) {
  EXPECT_EQ(StepsToPercent(0), 0);
  EXPECT_EQ(StepsToPercent(1), 0);
  // Step 1 is the zero point, so 11 is 10 of 19 intervals, 52.6 %, rounded to 53.
  // ImageDimToPercent gives 50 for the same count, so the two are not interchangeable.
  EXPECT_EQ(StepsToPercent(11), 53);
  EXPECT_EQ(StepsToPercent(20), 100);
  EXPECT_EQ(StepsToPercent(31), 100);
  EXPECT_EQ(StepsToAmount(11), 111);
  EXPECT_EQ(StepsToAmount(20), 210);
  EXPECT_EQ(StepsToAmount(31), 210);
  EXPECT_EQ(ExtendedLevelToPercent(0), 0);
  EXPECT_EQ(ExtendedLevelToPercent(31), 50);
  EXPECT_EQ(ExtendedLevelToPercent(62), 100);
  EXPECT_EQ(ExtendedLevelToPercent(63), 100);
}

}  // namespace
}  // namespace hestara
