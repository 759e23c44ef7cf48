#pragma once
// What the older bridge's command language calls out to and queues through:
// the transmit queue as the language sees it, the main window's SHOW and
// HIDE, the macro file, the "Dim To" pass, the scheduler hand-off and the
// translator itself for those that generate or replay lines. Each is built in
// its own folder (language/, macros/, decoding/); the parts only see these
// interfaces.
//
// The bridge has no request record: every power-line message of a line goes
// straight to the transmit queue as it is translated, with the caller's type
// (0 sent, 2 recorded only: status table and event log).
#include <cstdint>
#include <span>
#include <string_view>

#include "hestara/formats/macro_file.h"

namespace brevlin {

using hestara::kMacroFromClient;
using hestara::kMacroFromPowerLine;

// What the language queues through: the transmit queue (CQueueMessages), a
// mock in tests.
class IMessageQueue {
 public:
  virtual ~IMessageQueue() = default;
  // message: the header byte and the message; level: the byte after a
  // two-byte message (the level of Dim and Bright). 1 taken, 0 not.
  virtual int QueueMessage(std::span<const std::uint8_t> message, std::uint8_t bType, std::uint8_t level) = 0;
  // The automatic status requests after functions ("Status" keyword).
  virtual void SetAutoStatus(bool on) = 0;
  // The interface model (hestara::kModelRV20T, kModelRV22T, kModelRP20T).
  virtual std::uint8_t InterfaceModel() const = 0;
  // The received traffic's address rule, on the queue's own masks.
  virtual void NoteReceivedAddress(std::uint8_t addressByte) = 0;
  virtual void NoteReceivedFunction(unsigned houseCode) = 0;
  virtual void ClearAddressMask(unsigned houseCode) = 0;
  virtual std::uint16_t AddressMask(unsigned houseCode) const = 0;
};

// The main window as SHOW and HIDE see it: shown normally (and bShow 1) or
// hidden (bShow 0).
class IWindowShow {
 public:
  virtual ~IWindowShow() = default;
  virtual void ShowMainWindow(bool show) = 0;
};

class IMacroRunner {
 public:
  virtual ~IMacroRunner() = default;
  // Runs the section of the macro file. lpbData: the triggering function
  // byte of an On/Off trigger, else null. 1 when at least one line ran.
  virtual int ReadMacro(std::string_view name, char chSource, const std::uint8_t* lpbData) = 0;
};

class IDimAdjuster {
 public:
  virtual ~IDimAdjuster() = default;
  // The "Dim To" pre-pass: translates (with bAdjust 1) each line it
  // produces. 0 when the text has no "Dim To": the caller translates it as it is.
  virtual int AdjustDimCommands(std::string_view text, std::uint8_t chType) = 0;
};

class IDelayHandler {
 public:
  virtual ~IDelayHandler() = default;
  // Hands a delayed line to the scheduler. 0 only when the scheduler's
  // program name cannot be loaded, else 1.
  virtual int RelativeDelayFile(std::string_view command, const char* pszMacInitiator) = 0;
};

// The decoder's last received address ("%c%d"), which the replay of the
// interface's own macros empties after each element.
class IAddressHistory {
 public:
  virtual ~IAddressHistory() = default;
  virtual void ClearHistory() = 0;
};

// The command translator, for those that generate or replay lines.
class ITranslator {
 public:
  virtual ~ITranslator() = default;
  // chType 0 sent, 2 recorded only; bAdjust false runs the "Dim To" pass
  // first; pszMacInitiator: the macro the line belongs to, or null. 1 after a
  // keyword command or a translated line, 0 when the line is rejected (no
  // house letter, no function word) or empty.
  virtual int TranslateCommandLine(std::string_view text, std::uint8_t chType, bool bAdjust,
                                   const char* pszMacInitiator) = 0;
};

}  // namespace brevlin
