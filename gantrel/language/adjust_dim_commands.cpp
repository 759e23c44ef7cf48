/*
 * Splits a command into the lines its "Dim To" needs and feeds them back to the translator one at
 * a time, in the plan's order. The translator calls this pass and is called by it in turn, and the
 * bAdjust value keeps that from going round forever.
 */
#include "gantrel/language/adjust_dim_commands.h"

#include "gantrel/string_ids.h"
#include "hestara/language/dim_to.h"

namespace gantrel {

hestara::DimToFormats DimToFormatsOf(const hestara::GantrelStringTable& strings) {
  return {std::string(strings.Get(ids::kOnFormat)), std::string(strings.Get(ids::kDimWord)),
          std::string(strings.Get(ids::kBrightWord)), std::string(strings.Get(ids::kNeutralDelay)),
          std::string(strings.Get(ids::kExtendedPreset))};
}

CDimAdjuster::CDimAdjuster(ITranslator& translator, IDeviceLevels& levels, ICommsLog& log,
                           const hestara::GantrelStringTable& strings)
    : translator_(translator), levels_(levels), log_(log), strings_(strings) {}

void CDimAdjuster::AdjustDimCommands(char* pszCommand, char chType, IRequestSink& out) {
  if (pszCommand == nullptr) return;
  hestara::DimToPlan plan = hestara::PlanDimTo(pszCommand, levels_, DimToFormatsOf(strings_));
  if (!plan.hasDimTo) {
    // Passing 0 here would bring the same text straight back to this pass.
    translator_.TranslateCommandLine(pszCommand, chType, 1, nullptr, out);
    return;
  }
  log_.HandleOutput(ids::kLevelAdjust);
  for (int i = 0; i < plan.undefinedLevels; ++i) log_.HandleOutput(ids::kUndefinedDimLevel);
  for (auto& line : plan.lines) {
    if (line.logged) log_.HandleOutput(std::string_view(line.text));
    // The translator takes writable text, so each line is passed from the plan's own string.
    translator_.TranslateCommandLine(line.text.data(), chType, 1, nullptr, out);
  }
}

}  // namespace gantrel
