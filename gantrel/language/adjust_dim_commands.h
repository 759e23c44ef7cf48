#pragma once
// The "Dim To" pass: turns an absolute target level into relative Dim and
// Bright lines, and into extended preset lines for modules that take them.
//
// For each address of the list before "Dim To" it reads row 0 (the level) and
// row 2 (the level reported through extended codes) of the status table and
// works out the adjustment; lines are generated in rounds: the first relative
// group, every extended preset line, then the remaining groups. Each line is
// logged, translated with bAdjust 1 and queued when it left a request.
#include <cstdint>
#include <string>
#include <string_view>

#include "gantrel/language/collaborators.h"
#include "gantrel/link/command_queue.h"
#include "gantrel/logs/comms_log.h"
#include "gantrel/macros/queue_path.h"
#include "hestara/protocol/command.h"
#include "hestara/strings/string_table.h"

namespace gantrel {

class CDimAdjuster : public IDimAdjuster {
 public:
  // request: the current request that translator fills; path: the thread
  // this object runs on.
  CDimAdjuster(ITranslator& translator, IDeviceLevels& levels, ICommandQueue& queue, ICommsLog& log,
               hestara::CCommand& request, const hestara::StringTable& strings,
               QueuePath path = QueuePath::kMainThread);

  // pszCommand is only read.
  void AdjustDimCommands(char* pszCommand, char chType) override;

 private:
  void TranslateAndQueue(std::string line, char chType);

  ITranslator& translator_;
  IDeviceLevels& levels_;
  ICommandQueue& queue_;
  ICommsLog& log_;
  hestara::CCommand& request_;
  const hestara::StringTable& strings_;
  QueuePath path_;
};

// Where "Dim To" starts in the text (6 characters, either case), or npos.
std::size_t FindDimTo(std::string_view text);

}  // namespace gantrel
