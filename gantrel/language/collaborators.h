#pragma once
// What the command language calls out to: the macro file, the "Dim To" pass
// and the scheduler hand-off. Each is built in its own folder; the translator
// and the decoder only see these interfaces.
#include <cstdint>

#include "gantrel/language/request_sink.h"
#include "hestara/formats/macro_file.h"
#include "hestara/language/dim_to.h"

namespace gantrel {

using hestara::kMacroFromClient;
using hestara::kMacroFromPowerLine;

class IMacroRunner {
 public:
  virtual ~IMacroRunner() = default;
  // Runs the section of the macro file. lpbData: the triggering function byte
  // of an On/Off trigger, else null. The lines' requests go to out. Returns
  // 1 if at least one line ran.
  virtual int ReadMacro(const char* pszCommand, char chSource, const std::uint8_t* lpbData, IRequestSink& out) = 0;
};

class IDimAdjuster {
 public:
  virtual ~IDimAdjuster() = default;
  // The "Dim To" pre-pass: translates (with bAdjust 1) each line it produces;
  // their requests go to out.
  virtual void AdjustDimCommands(char* pszCommand, char chType, IRequestSink& out) = 0;
};

class IDelayHandler {
 public:
  virtual ~IDelayHandler() = default;
  // Hands a delayed line to the scheduler. 0 only when the scheduler's program
  // name cannot be loaded, else 1.
  virtual int RelativeDelayFile(const char* pszCommand, const char* pszMacInitiator) = 0;
};

// Help by keyword ("/?" and "/H"). Called on the main thread, or handed to it
// by whoever calls the translator elsewhere. A missing help file is ignored.
class IHelpViewer {
 public:
  virtual ~IHelpViewer() = default;
  virtual void ShowHelpKeyword(const char* pszHelpFile, const char* pszKeyword) = 0;
};

// The status-table update the translator makes itself for a client's All Units
// Off and All Lights On: under one hold of the status store's lock, the house's
// entry of iAddressMask becomes 0xFFFF, UpdateStatus is applied to the function
// byte exactly as for a received function, and the entry is set back to 0.
class IHouseStatus {
 public:
  virtual ~IHouseStatus() = default;
  // bFunction: house code in bits 7..4, function code (0 or 1) in bits 3..0.
  virtual void UpdateWholeHouse(std::uint8_t bFunction) = 0;
};

// The command translator, for those that generate or replay lines.
class ITranslator {
 public:
  virtual ~ITranslator() = default;
  // chType 0 normal, 2 traffic the interface already sent from its memory;
  // bAdjust 0 runs the "Dim To" pass first, 1 translates the line as it is.
  // Every request the line asks for goes to out. Returns the translator's result.
  virtual int TranslateCommandLine(char* pszCommand, char chType, char bAdjust, const char* pszMacInitiator,
                                   IRequestSink& out) = 0;
};

// The device levels of the status table as the "Dim To" pass reads them.
using hestara::IDeviceLevels;

}  // namespace gantrel
