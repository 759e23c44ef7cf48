#pragma once
// The "Dim To" pass (its plan: hestara/language/dim_to.h). Each generated
// line is logged and translated with bAdjust 1; its requests go to the
// caller's sink.
#include <cstdint>
#include <string>
#include <string_view>

#include "gantrel/language/collaborators.h"
#include "gantrel/language/request_sink.h"
#include "gantrel/logs/comms_log.h"
#include "hestara/language/dim_to.h"
#include "hestara/strings/string_table.h"

namespace gantrel {

class CDimAdjuster : public IDimAdjuster {
 public:
  CDimAdjuster(ITranslator& translator, IDeviceLevels& levels, ICommsLog& log, const hestara::GantrelStringTable& strings);

  // pszCommand is only read.
  void AdjustDimCommands(char* pszCommand, char chType, IRequestSink& out) override;

 private:
  ITranslator& translator_;
  IDeviceLevels& levels_;
  ICommsLog& log_;
  const hestara::GantrelStringTable& strings_;
};

using hestara::FindDimTo;
// The texts of the generated lines, from the program's string table (4242..4246).
hestara::DimToFormats DimToFormatsOf(const hestara::GantrelStringTable& strings);

}  // namespace gantrel
