#pragma once
// Gantrel's command translator: one line of command text becomes the requests
// it asks for, handed to the sink passed with the call. Everything it hands
// elsewhere (help, the debug window, macros, delayed lines, the "Dim To" pass,
// the status table, the communications log) goes through the interfaces it is
// given.
#include "gantrel/language/collaborators.h"
#include "gantrel/language/request_sink.h"
#include "gantrel/logs/comms_log.h"
#include "hestara/protocol/command.h"
#include "hestara/strings/string_table.h"

namespace gantrel {

// What the translator calls out to. The references must outlive the
// translator; they may be bound before the objects behind them are fully
// built (the dim adjuster and the macro runner call back into the translator).
// The help viewer and the log's debug-window operations are main-thread
// actions: a translator used on another thread is given ones that hand them
// over to the main thread.
struct TranslatorServices {
  const hestara::GantrelStringTable& strings;  // the help file name and keyword
  ICommsLog& log;                       // the line itself, SHOW, HIDE, the debug-window toggle
  IHelpViewer& help;                    // "/?" and "/H"
  IMacroRunner& macros;                 // "Macro NAME"
  IDelayHandler& delays;                // lines with a "Delay" other than 0
  IDimAdjuster& dims;                   // the "Dim To" pass (bAdjust 0)
  IHouseStatus* status = nullptr;       // All Units Off / All Lights On; null: no status table
};

// Each request is built as a value and given to the caller's sink: the
// pre-brighten request of a Dim or Bright of 128 or more first, then the
// line's own. A line starts from what the line before it left (a function
// without a valid unit goes to the unit last addressed; fields a function does
// not set keep their values); that is the translator's own state, so each
// thread that translates has a translator of its own.
class CTranslator : public ITranslator {
 public:
  explicit CTranslator(const TranslatorServices& services);

  // pszCommand: writable text ending in NUL (the "Dim To" pass changes it for
  // a while). chType 0 normal, 2 traffic the interface already sent from its
  // memory (no pre-brighten is queued, delayed lines are dropped). bAdjust 0
  // runs the "Dim To" pass first, 1 translates now. pszMacInitiator: the macro
  // the line belongs to, or null. Result 1 when a keyword command was handled
  // or the line was handed on, else 0.
  int TranslateCommandLine(char* pszCommand, char chType, char bAdjust, const char* pszMacInitiator,
                           IRequestSink& out) override;

 private:
  int Translate(const char* pszText, char chType, hestara::CCommand& request, IRequestSink& out);
  void SetLevel(hestara::CCommand& request, int iLevel, char chType, IRequestSink& out);

  TranslatorServices services_;
  hestara::CCommand last_;  // what the last line left, bCommand always kCmdNone
};

}  // namespace gantrel
