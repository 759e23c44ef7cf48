#pragma once
// The older bridge's "Dim To" pass (its plan: hestara/language/dim_to.h):
// the device levels are read from, and for level 254 written to, rows 0 and
// 2 of the status table; each generated line is translated with bAdjust 1,
// and so queued message by message.
#include <cstdint>
#include <string_view>

#include "brevlin/driver_link/link_collaborators.h"
#include "brevlin/language/collaborators.h"
#include "hestara/language/dim_to.h"

namespace brevlin {

class CDimAdjuster final : public IDimAdjuster {
 public:
  CDimAdjuster(ITranslator& translator, hestara::IDeviceLevels& levels, IScreenText& screen)
      : translator_(translator), levels_(levels), screen_(screen) {}

  int AdjustDimCommands(std::string_view text, std::uint8_t chType) override;

 private:
  ITranslator& translator_;
  hestara::IDeviceLevels& levels_;
  IScreenText& screen_;
};

}  // namespace brevlin
