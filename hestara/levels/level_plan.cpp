#include "hestara/levels/level_plan.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "hestara/levels/dim_levels.h"

namespace hestara {
namespace {

// A Dim or Bright of 20 steps already moves a lamp the whole scale.
constexpr int kMaxUsefulSteps = 20;

struct Choice {
  int steps = 1;
  int level = 0;
};

// The step count (2..20) whose end level from `from` is nearest the target;
// the fewest steps among equals.
Choice Nearest(int from, bool bright, int target) {
  Choice best{1, LevelAfterSteps(from, bright, 1)};
  for (int steps = 2; steps <= kMaxUsefulSteps; ++steps) {
    const int level = LevelAfterSteps(from, bright, steps);
    if (std::abs(level - target) < std::abs(best.level - target)) best = {steps, level};
  }
  return best;
}

}  // namespace

int LevelAfterSteps(int known, bool bright, int steps) {
  const int move = StepsToPercent(steps);
  return std::clamp(bright ? known + move : known - move, 1, 100);
}

int PercentForSteps(int steps) {
  steps = std::clamp(steps, 1, kMaxUsefulSteps);
  for (int percent = 0; percent <= 100; ++percent) {
    if (PercentToSteps(percent) >= steps) return percent;
  }
  return 100;
}

LevelPlan PlanLevel(std::optional<int> known, int target) {
  target = std::clamp(target, 0, 100);
  if (known) known = std::clamp(*known, 0, 100);
  if (target == 0) return known == 0 ? LevelPlan{LevelAction::kNothing, 0, 0} : LevelPlan{LevelAction::kOff, 0, 0};
  if (!known) {
    if (target == 100) return {LevelAction::kBright, 100, 100};
    const Choice c = Nearest(100, false, target);
    return {LevelAction::kPreBrightenDim, PercentForSteps(c.steps), c.level};
  }
  if (*known == 0) {
    // A Dim on a lamp that is off takes it from full.
    const Choice c = Nearest(100, false, target);
    if (c.level == 100) return {LevelAction::kOn, 0, 100};
    return {LevelAction::kDim, PercentForSteps(c.steps), c.level};
  }
  // Already there within one step: nothing to send.
  if (std::abs(target - *known) < StepsToPercent(2)) return {LevelAction::kNothing, 0, *known};
  const bool bright = target > *known;
  const Choice c = Nearest(*known, bright, target);
  return {bright ? LevelAction::kBright : LevelAction::kDim, PercentForSteps(c.steps), c.level};
}

std::string LevelPlanText(std::string_view address, const LevelPlan& plan) {
  std::string text(address);
  char level[16];
  switch (plan.action) {
    case LevelAction::kNothing: return {};
    case LevelAction::kOn: return text + " On";
    case LevelAction::kOff: return text + " Off";
    case LevelAction::kDim: std::snprintf(level, sizeof level, " Dim %03d%%", plan.percent); break;
    case LevelAction::kBright: std::snprintf(level, sizeof level, " Bright %03d%%", plan.percent); break;
    case LevelAction::kPreBrightenDim:
      std::snprintf(level, sizeof level, " Dim %03d%%", plan.percent | kPreBrighten);
      break;
  }
  return text + level;
}

}  // namespace hestara
