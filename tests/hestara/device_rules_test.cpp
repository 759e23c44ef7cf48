/*
 * Pins the rules that turn a received function into a module's new state. RuleOf classifies each
 * of the 16 function codes, and its on flag is passed to NextLevel, which computes the new dim
 * level.
 */
#include "hestara/status/device_rules.h"

#include <gtest/gtest.h>

#include "hestara/protocol/codes.h"

namespace hestara {
namespace {

// Each flag is gathered into a mask with bit f for function f, so one comparison per flag also
// catches a function that has it wrongly set.
TEST(DeviceRulesTest, WhichFunctionsSetTheApplianceRowsTurnOnOrActOnTheHouse) {
  int appliance = 0, on = 0, house = 0;
  for (unsigned f = 0; f < 16; ++f) {
    const FunctionRule r = RuleOf(f);
    appliance |= r.appliance << f;
    on |= r.on << f;
    house |= r.wholeHouse << f;
  }
  EXPECT_EQ(appliance, (1 << 0) | (1 << 2) | (1 << 3) | (1 << 13) | (1 << 14));
  EXPECT_EQ(on, (1 << 1) | (1 << 2) | (1 << 4) | (1 << 5) | (1 << 13));
  EXPECT_EQ(house, (1 << 0) | (1 << 1) | (1 << 6));
}

TEST(DeviceRulesTest, LevelsFollowDimBrightOnAndOff) {
  struct Case {
    int level;
    unsigned f;
    int value;
    int next;
  };
  // Dim and Bright treat level 0 as 100: Dim 30 from 0 gives 70. Results stay within 1 to 100, so
  // Dim 80 from 50 gives 1. On raises only a level of 0.
  for (const auto& c : {Case{0, kFnDim, 30, 70}, Case{0, kFnDim, 100, 1}, Case{50, kFnDim, 80, 1},
                        Case{50, kFnBright, 30, 80}, Case{90, kFnBright, 30, 100}, Case{0, kFnBright, 10, 100},
                        Case{40, kFnBright, 100, 100}, Case{0, kFnOn, 0, 100}, Case{40, kFnOn, 0, 40},
                        Case{40, kFnOff, 0, 0}, Case{kLevelUnknown, kFnOn, 0, kLevelUnknown}}) {
    std::int32_t delta = 0;
    const bool on = RuleOf(c.f).on;
    EXPECT_EQ(NextLevel(static_cast<std::uint8_t>(c.level), delta, c.f, static_cast<std::uint8_t>(c.value), on),
              c.next)
        << c.level << " f" << c.f << " " << c.value;
    EXPECT_EQ(delta, 0);
  }
}

// While the level is relative, changes add up in delta: 100 - 40 = 60 keeps it relative. Dimming
// the remaining 60 reaches the lower end and settles on 1; 150 + 50 = 200 reaches the upper end
// and settles on 100.
TEST(DeviceRulesTest, ARelativeLevelCountsUntilItIsKnown) {
  std::int32_t delta = 100;
  EXPECT_EQ(NextLevel(kLevelRelative, delta, kFnDim, 40, true), kLevelRelative);
  EXPECT_EQ(delta, 60);
  EXPECT_EQ(NextLevel(kLevelRelative, delta, kFnDim, 60, true), 1);
  delta = 150;
  EXPECT_EQ(NextLevel(kLevelRelative, delta, kFnBright, 50, true), 100);
  EXPECT_EQ(delta, 200);
}

}  // namespace
}  // namespace hestara
