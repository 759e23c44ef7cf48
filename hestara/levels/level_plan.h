#pragma once
// The command that takes a lamp to an absolute level, planned from the level
// it is known to be at (the "Dim To" pass plans from the status table; this
// plans from whatever level the caller knows, and on the lamp's own scale).
//
// A Dim or Bright of p % goes out as PercentToSteps(p) steps, and a lamp
// moves StepsToPercent(steps) for them (dim_levels.h), kept within 1..100;
// a lamp that is off and is dimmed comes on at full first; On takes a lamp
// that is off to 100. So the plan picks the step count whose end level is
// nearest the target, names it with the smallest percent that gives those
// steps, and says where the lamp ends:
//
//   known level        target      plan
//   any                0           Off (nothing when known off)
//   off                100         On
//   off                1..99       Dim from full
//   1..100             1..100      Dim or Bright; nothing within one step
//   unknown            100         Bright 100 % (full, whatever it was at)
//   unknown            1..99       the pre-brighten form: full, then Dim
#include <optional>
#include <string>
#include <string_view>

namespace hestara {

enum class LevelAction { kNothing, kOn, kOff, kDim, kBright, kPreBrightenDim };

struct LevelPlan {
  LevelAction action = LevelAction::kNothing;
  int percent = 0;  // the percent a Dim or Bright names (without the pre-brighten flag)
  int level = 0;    // where the lamp ends: 0 off, 1..100
  bool operator==(const LevelPlan&) const = default;
};

// known: the lamp's level, 0 (off) to 100, or nullopt when it is not known.
// target: 0 (off) to 100; values outside are taken as the nearest end.
LevelPlan PlanLevel(std::optional<int> known, int target);

// Where a lamp at known (0..100) ends after a Dim (bright false) or Bright of
// the given steps, on the lamp's scale.
int LevelAfterSteps(int known, bool bright, int steps);

// The smallest percent that a Dim or Bright line turns into the given steps
// (1..20); PercentToSteps of it gives the steps back.
int PercentForSteps(int steps);

// The command text of a plan for an address ("A1"): "A1 Dim 053%",
// "A1 Bright 100%", "A1 On", "A1 Off", the pre-brighten form "A1 Dim 181%"
// (53 % with the flag); empty for kNothing.
std::string LevelPlanText(std::string_view address, const LevelPlan& plan);

}  // namespace hestara
