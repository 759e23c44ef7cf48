#pragma once
// The "Dim To" pass: turns an absolute target level into relative Dim and
// Bright lines, and into extended preset lines for modules that take them.
//
// For each address of the list before "Dim To" it reads row 0 (the level) and
// row 2 (the level reported through extended codes) of the status table and
// works out the adjustment; lines are generated in rounds: the first relative
// group, every extended preset line, then the remaining groups. Each line is
// logged and translated with bAdjust 1; its requests go to the caller's sink.
#include <cstdint>
#include <string>
#include <string_view>

#include "gantrel/language/collaborators.h"
#include "gantrel/language/request_sink.h"
#include "bridge_common/comms_log.h"
#include "hestara/strings/string_table.h"

namespace gantrel {

class CDimAdjuster : public IDimAdjuster {
 public:
  CDimAdjuster(ITranslator& translator, IDeviceLevels& levels, ICommsLog& log, const hestara::GantrelStringTable& strings);

  // pszCommand is only read.
  void AdjustDimCommands(char* pszCommand, char chType, IRequestSink& out) override;

 private:
  void TranslateLine(std::string line, char chType, IRequestSink& out);

  ITranslator& translator_;
  IDeviceLevels& levels_;
  ICommsLog& log_;
  const hestara::GantrelStringTable& strings_;
};

// Where "Dim To" starts in the text (6 characters, either case), or npos.
std::size_t FindDimTo(std::string_view text);

}  // namespace gantrel
