#include "brevlin/language/adjust_dim_commands.h"

#include "brevlin/string_ids.h"

namespace brevlin {

int CDimAdjuster::AdjustDimCommands(std::string_view text, std::uint8_t chType) {
  const hestara::DimToPlan plan = hestara::PlanDimTo(text, levels_, hestara::kDimToFormats);
  if (!plan.hasDimTo) return 0;
  screen_.HandleOutput(ids::kLevelAdjust);
  for (int i = 0; i < plan.undefinedLevels; ++i) screen_.HandleOutput(ids::kUndefinedDimLevel);
  // Each generated line once on the screen text, then through the translator
  // (a delay of its own goes to the scheduler).
  for (const auto& line : plan.lines) translator_.TranslateCommandLine(line.text, chType, true, nullptr);
  return 1;
}

}  // namespace brevlin
