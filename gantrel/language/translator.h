#pragma once
// Gantrel's command translator: one line of command text becomes the current
// request. Everything it hands elsewhere (help, the debug window, macros,
// delayed lines, the "Dim To" pass, the status table, the pre-brighten request,
// the communications log) goes through the interfaces it is given.
#include "gantrel/language/collaborators.h"
#include "gantrel/link/command_queue.h"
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
  const hestara::StringTable& strings;  // the help file name and keyword (4152, 4153)
  ICommsLog& log;                       // the line itself, SHOW, HIDE, the debug-window toggle
  IHelpViewer& help;                    // "/?" and "/H"
  IMacroRunner& macros;                 // "Macro NAME"
  IDelayHandler& delays;                // lines with a "Delay" other than 0
  IDimAdjuster& dims;                   // the "Dim To" pass (bAdjust 0)
  ICommandQueue& queue;                 // the pre-brighten request of a Dim or Bright of 128 or more
  IHouseStatus* status = nullptr;       // All Units Off / All Lights On; null: no status table
};

// Which of the queue's entries the pre-brighten request goes through.
enum class QueuePath {
  kMainThread,  // QueueMessage (takes the link's command lock)
  kEngine,      // QueueMessageFromEngine (input thread, inside the protocol engine)
};

// Translates into one request record. The record is not locked: give each
// thread that translates a translator with a record of its own, or hold one
// lock from setting bCommand to 100 until the request has been queued.
class CTranslator : public ITranslator {
 public:
  CTranslator(hestara::CCommand& request, const TranslatorServices& services,
              QueuePath queuePath = QueuePath::kMainThread);

  // pszCommand: writable text ending in NUL (the "Dim To" pass changes it for
  // a while). chType 0 normal, 2 traffic the interface already sent from its
  // memory (no pre-brighten is queued, delayed lines are dropped). bAdjust 0
  // runs the "Dim To" pass first, 1 translates now. pszMacInitiator: the macro
  // the line belongs to, or null. Result 1 when a keyword command was handled
  // or the line was handed on, else 0. Never sets bCommand to 100 itself.
  int TranslateCommandLine(char* pszCommand, char chType, char bAdjust, const char* pszMacInitiator) override;

  hestara::CCommand& Request() { return request_; }

 private:
  int Translate(const char* pszText, char chType);
  void SetLevel(std::uint8_t bHouse, std::uint8_t bUnit, int iLevel, char chType);
  long Queue(hestara::CCommand& request);

  hestara::CCommand& request_;
  TranslatorServices services_;
  QueuePath queuePath_;
};

}  // namespace gantrel
