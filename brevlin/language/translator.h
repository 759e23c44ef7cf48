#pragma once
// The older bridge's command translator: one line of command text becomes
// the power-line messages it asks for, each queued as it is translated, so
// every address of a list reaches the interface, followed by one function.
// The grammar is the shared one (hestara/language/); what is the older
// bridge's own is here: the keywords "Ring" and "Status", SHOW and HIDE on its
// window, the messages written to the screen text, the RV20T's "Macro
// Download". Macros, the "Dim To" pass and delayed lines go to the parts it
// is given.
//
// One thread: everything runs on the main window's loop; no locks.
#include <string_view>

#include "brevlin/driver_link/link_collaborators.h"
#include "brevlin/language/collaborators.h"
#include "brevlin/queue/queue_collaborators.h"
#include "brevlin/status/status_collaborators.h"
#include "hestara/strings/string_table.h"
#include "platform/programs.h"

namespace brevlin {

// What the translator calls out to. The references must outlive the
// translator; they may be bound before the objects behind them are built
// (the macro file and the "Dim To" pass call back into the translator).
struct TranslatorServices {
  const hestara::BrevlinStringTable& strings;  // the older bridge's
  hestara::platform::IPrograms& programs;      // "/?" and "/H"
  IScreenText& screen;
  IMessageQueue& queue;
  IWindowShow& window;               // SHOW and HIDE
  IMacroRunner& macros;              // "Macro NAME"
  IMacroSetDownload& macroSet;       // the RV20T's "Macro Download"
  IDelayHandler& delays;             // lines with a "Delay" other than 0
  IDimAdjuster& dims;                // the "Dim To" pass (bAdjust false)
};

class CTranslator final : public ICommandTranslator, public ITranslator {
 public:
  explicit CTranslator(const TranslatorServices& services) : s_(services) {}

  // ICommandTranslator: a client's or the program's own line (type 0).
  void TranslateCommandLine(std::string_view text) override;
  // ITranslator
  int TranslateCommandLine(std::string_view text, std::uint8_t chType, bool bAdjust,
                           const char* pszMacInitiator) override;

 private:
  int Translate(std::string_view text, std::uint8_t chType);
  void Queue(std::span<const std::uint8_t> message, std::uint8_t chType, std::uint8_t level = 0);
  bool IsRV20T() const;

  TranslatorServices s_;
};

}  // namespace brevlin
