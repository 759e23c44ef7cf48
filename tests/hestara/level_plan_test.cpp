#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "hestara/levels/dim_levels.h"
#include "hestara/levels/level_plan.h"

namespace hestara {
namespace {

// A lamp module as the power line treats it: On takes 0 to 100; Dim by the
// percent its steps move (off: from full, at least 1); Bright (off or a full
// move: 100), kept within 1..100; the pre-brighten form brightens 22 steps first.
int LampAfter(int level, const LevelPlan& plan) {
  const int move = StepsToPercent(PercentToSteps(plan.percent));
  switch (plan.action) {
    case LevelAction::kNothing: return level;
    case LevelAction::kOn: return level == 0 ? 100 : level;
    case LevelAction::kOff: return 0;
    case LevelAction::kBright: return level == 0 || move == 100 ? 100 : std::clamp(level + move, 1, 100);
    case LevelAction::kPreBrightenDim: level = 100; [[fallthrough]];
    case LevelAction::kDim: return level == 0 ? std::max(1, 100 - move) : std::clamp(level - move, 1, 100);
  }
  return -1;
}

constexpr int kOneStep = 5;  // StepsToPercent(2): what one step moves a lamp

TEST(LevelPlanTest, CommandsForKnownAndUnknownLevels) {
  struct {
    std::optional<int> known;
    int target;
    const char* text;
    int level;
  } cases[] = {
      {0, 50, "A1 Dim 045%", 53},      // from full: 9 steps move 47
      {53, 50, "", 53},                // within one step: nothing
      {53, 20, "A1 Dim 029%", 21},     // 7 steps move 32
      {21, 80, "A1 Bright 056%", 79},  // 12 steps move 58
      {0, 100, "A1 On", 100},
      {40, 100, "A1 Bright 061%", 100},  // 13 steps (63 %) reach full
      {3, 100, "A1 Bright 098%", 100},  // 20 steps, the whole scale
      {80, 1, "A1 Dim 077%", 1},  // 16 steps move 79
      {80, 0, "A1 Off", 0},
      {0, 0, "", 0},
      {std::nullopt, 0, "A1 Off", 0},
      {std::nullopt, 100, "A1 Bright 100%", 100},
      {std::nullopt, 30, "A1 Dim 194%", 32},  // full first, then 14 steps (68 %) down: 66 with the flag
      {std::nullopt, 99, "A1 Dim 128%", 100},
      {120, 50, "A1 Dim 045%", 53},  // a known level above 100 is full
      {50, 150, "A1 Bright 050%", 100},  // 11 steps (53 %) reach full
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "known " << (c.known ? std::to_string(*c.known) : "unknown") << " target "
                                      << c.target);
    const LevelPlan plan = PlanLevel(c.known, c.target);
    EXPECT_EQ(LevelPlanText("A1", plan), c.text);
    EXPECT_EQ(plan.level, c.level);
  }
}

// From every level (and from not knowing it) to every target: the lamp ends
// where the plan says, within one step of the target, and asking for the same
// target again sends nothing, so a brightness sent again and again never drifts.
TEST(LevelPlanTest, EveryTargetIsReachedAndAskingAgainChangesNothing) {
  for (int from = -1; from <= 100; ++from) {
    const std::optional<int> known = from < 0 ? std::nullopt : std::optional<int>(from);
    for (int target = 0; target <= 100; ++target) {
      SCOPED_TRACE(::testing::Message() << "from " << from << " to " << target);
      const LevelPlan plan = PlanLevel(known, target);
      // An unknown lamp is somewhere; the plan must not depend on where.
      for (int lamp : known ? std::vector<int>{*known} : std::vector<int>{0, 1, 37, 100}) {
        ASSERT_EQ(LampAfter(lamp, plan), plan.level) << "lamp at " << lamp << ": " << LevelPlanText("A1", plan);
      }
      // Within one step: nearer than a step moves, half a step when a command went.
      ASSERT_LT(std::abs(plan.level - target), kOneStep) << LevelPlanText("A1", plan);
      if (plan.action != LevelAction::kNothing) {
        ASSERT_LE(std::abs(plan.level - target), kOneStep / 2 + 1) << LevelPlanText("A1", plan);
      }
      const LevelPlan again = PlanLevel(plan.level, target);
      ASSERT_EQ(again.action, LevelAction::kNothing) << LevelPlanText("A1", again);
    }
  }
}

TEST(LevelPlanTest, PercentForStepsGivesTheStepsBack) {
  for (int steps = 1; steps <= 20; ++steps) {
    const int percent = PercentForSteps(steps);
    EXPECT_EQ(PercentToSteps(percent), steps) << steps;
    if (percent > 0) {
      EXPECT_LT(PercentToSteps(percent - 1), steps) << steps;
    }
  }
}

}  // namespace
}  // namespace hestara
