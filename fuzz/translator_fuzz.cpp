// TranslateCommandLine fed any text, with the real "Dim To" pass behind it,
// as a client (chType 0, bAdjust 0), a generated line (bAdjust 1) and a
// replayed line (chType 2, bAdjust 1).
//
// Checked: the result is 0 or 1; the text is the same afterwards (the "Dim To"
// pass restores what it changes); the request keeps bSize at most 128, names a
// house and unit below 16, carries only a command the language produces, and
// builds to a transmission of 1 to 64 bytes with sound chunk ends; an extended
// code is the five bytes 07, house/7, unit code, data, command; a Dim or
// Bright keeps its dim amount in bits 7..3; everything queued on the way (the
// pre-brighten request, the "Dim To" lines) builds as well; a replayed line
// queues nothing and hands nothing to the scheduler; the "Dim To" pass
// touches the status table only at rows 0..3, indexes 0..255; no debug check
// fails.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "gantrel/language/adjust_dim_commands.h"
#include "gantrel/language/translator.h"
#include "hestara/protocol/codes.h"

namespace {

using namespace hestara::fuzz;
using hestara::CCommand;

// One thread's objects, as the program wires them.
struct World {
  RecordingLog log;
  NoHelp help;
  RecordingMacros macros;
  RecordingDelays delays;
  CheckingQueue queue;
  RecordingHouseStatus status;
  TableLevels levels;
  gantrel::CQueueSink requests{queue, gantrel::QueuePath::kMainThread};
  gantrel::TranslatorServices services{GantrelStrings(), log, help, macros, delays, dims, &status};
  gantrel::CTranslator translator{services};
  gantrel::CDimAdjuster dims{translator, levels, log, GantrelStrings()};
};

// The pre-brighten request: a Bright to 210 in 22 steps, which no Bright line
// of its own gives (a level of 110 % gives 22 steps at level 231).
bool IsPreBrighten(const CCommand& r) {
  return r.bCommand == hestara::kCmdBright && r.bLevel == 210 && r.bDims == 0xB0;
}

const std::set<int> kProduced = {hestara::kCmdNone,        hestara::kCmdStatusRequest, hestara::kCmdOn,
                                 hestara::kCmdOff,         hestara::kCmdBright,        hestara::kCmdDim,
                                 hestara::kCmdAllLightsOn, hestara::kCmdAllLightsOff,  hestara::kCmdAllUnitsOff,
                                 hestara::kCmdExtended};

void CheckRequest(const CCommand& r, const std::string& context) {
  FUZZ_CHECK(r.bSize <= hestara::kMaxRequestData, context + ": bSize " + std::to_string(r.bSize));
  FUZZ_CHECK(kProduced.count(r.bCommand) != 0, context + ": bCommand " + std::to_string(r.bCommand));
  FUZZ_CHECK(r.bHouse < 16 && r.bUnit < 16,
             context + ": house " + std::to_string(r.bHouse) + " unit " + std::to_string(r.bUnit));
  if (r.bCommand == hestara::kCmdNone) return;
  CheckBuilds(r, context);
  if (r.bCommand == hestara::kCmdExtended) {
    FUZZ_CHECK(r.bSize == 5 && r.bData[0] == hestara::kExtendedHeader && (r.bData[1] & 0x0F) == 7 &&
                   (r.bData[1] >> 4) == hestara::CodeOfIndex(r.bHouse),
               context + ": extended bytes " + Hex({r.bData.data(), r.bSize}));
  }
  if (r.bCommand == hestara::kCmdDim || r.bCommand == hestara::kCmdBright) {
    FUZZ_CHECK((r.bDims & 0x07) == 0, context + ": bDims " + std::to_string(r.bDims));
  }
}

void TranslateOnce(const std::string& text, char chType, char bAdjust) {
  World w;
  // Exactly the text and its NUL: a read past the end is a heap overflow.
  std::vector<char> buffer(text.begin(), text.end());
  buffer.push_back('\0');
  const std::string context = "chType " + std::to_string(chType) + " bAdjust " + std::to_string(bAdjust);

  const int result = w.translator.TranslateCommandLine(buffer.data(), chType, bAdjust, nullptr, w.requests);

  FUZZ_CHECK(result == 0 || result == 1, context + ": result " + std::to_string(result));
  FUZZ_CHECK(std::memcmp(buffer.data(), text.c_str(), text.size() + 1) == 0, context + ": the text was changed");
  for (const auto& q : w.queue.queued) CheckRequest(q, context + " queued");
  if (chType == 2) {
    // A replayed line's own requests go to the caller (who drops them); it
    // never asks for a pre-brighten of its own.
    for (const auto& q : w.queue.queued) FUZZ_CHECK(!IsPreBrighten(q), context + ": a replayed line pre-brightened");
    FUZZ_CHECK(w.queue.front.empty(), context + ": a replayed line was queued at the front");
    FUZZ_CHECK(w.delays.lines.empty(), context + ": a replayed line went to the scheduler");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FailOnDebugCheck();
  // Command text ends at its first NUL, as it does on every way in.
  const auto* chars = reinterpret_cast<const char*>(data);
  const std::string text(chars, std::find(chars, chars + size, '\0'));
  TranslateOnce(text, 0, 0);
  TranslateOnce(text, 0, 1);
  TranslateOnce(text, 2, 1);
  return 0;
}
