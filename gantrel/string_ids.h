#pragma once
// The string-table entries of the serial bridge's own table (those the older
// bridge has not, or has with another text), one line each, sorted by number;
// with them, through ids::, the entries both programs share.
#include "hestara/strings/string_ids.h"
#include "hestara/strings/string_table.h"

namespace gantrel {
using StringId = hestara::StringId<hestara::Program::kGantrel>;
}  // namespace gantrel

namespace gantrel::ids {
using namespace hestara::string_ids;  // NOLINT: the shared entries, under the same names

inline constexpr StringId kProgramName{100};          // "Gantrel"
inline constexpr StringId kTrayTip{4162};             // "Hestara(TM) Communications Bridge   " and the web address
inline constexpr StringId kComIndex{4193};            // "COM_Index"
inline constexpr StringId kSchedulerTitle{4194};      // "Hestara(TM) Scheduler"
inline constexpr StringId kCommandQueued{4195};       // "Command queued: "
inline constexpr StringId kMacroCommand{4196};        // "Macro Command..."
inline constexpr StringId kLogFileError{4197};        // "Cannot open the log file"
inline constexpr StringId kError{4198};               // "ERROR"
inline constexpr StringId kOutOfMemory{4199};         // "Out of Memory"
inline constexpr StringId kFailedToInit{4200};        // "Failed to Init"
inline constexpr StringId kInvalidPort{4201};         // "Invalid COM port selected"
inline constexpr StringId kNewCommand{4202};          // "New command issued:"
inline constexpr StringId kPortChanging{4203};        // "Com Port is being changed right now, please wait"
inline constexpr StringId kNotValidPort{4204};        // "COM%d is not a valid com port."
inline constexpr StringId kPortLocked{4205};          // "The Com Port specified is locked. ..."
inline constexpr StringId kPortUnobtainable{4206};    // "Cannot obtain this Com Port for use by Hestara."
inline constexpr StringId kPortChangeCaption{4207};   // "Hestara Com Port Change"
inline constexpr StringId kPortNotChanged{4208};      // "Com Port was not able to be changed. ..."
inline constexpr StringId kPortInvalidStart{4209};    // "Hestara: The Com port "
inline constexpr StringId kPortInvalidEnd{4210};      // " is invalid.  Please select another port."
inline constexpr StringId kClosePort{4211};           // "Close %s port"
inline constexpr StringId kOpenPort{4212};            // "Open %s port"
inline constexpr StringId kNoPort{4213};              // "Unable to get Com port! ..."
inline constexpr StringId kInputWait{4214};           // "Input Thread: Enter WAIT State....ZZZZ"
inline constexpr StringId kInputProblem{4215};        // "Input Thread: Unknown problem encountered"
inline constexpr StringId kOutputWait{4216};          // "Output Thread: Entering Primary Wait State...zzzzz"
inline constexpr StringId kOutputQueueSize{4217};     // "Output Thread: Size of Queue = %d"
inline constexpr StringId kOutputAwakened{4218};      // "Output Thread: awakened due to Command RTS event"
inline constexpr StringId kOutputHasData{4219};       // "Output Thread: have data to write"
inline constexpr StringId kOutputPending{4220};       // "Output Thread: IsPending, entering async wait state...zzzz"
inline constexpr StringId kOutputData{4221};          // "Output Thread: output data = %02X "
inline constexpr StringId kOutputProblem{4222};       // "Output Thread: Unknown problem encountered"
inline constexpr StringId kReceiveTimeout{4223};      // "Receive message timeout"
inline constexpr StringId kReadyTimeout{4224};        // "Ready message timeout"
inline constexpr StringId kChecksumTimeout{4225};     // "Checksum message timeout"
inline constexpr StringId kPowerFailRequest{4226};    // "Input Thread: Power-fail macro download request"
inline constexpr StringId kFirstByteOmitted{4227};    // "First Byte Omitted for Checksum..."
inline constexpr StringId kClockSet{4228};            // "Output Thread: Set clock successfully"
inline constexpr StringId kRev{4229};                 // "Input Thread: Rev %02X"
inline constexpr StringId kRevOf{4230};               // "Input Thread: Rev %d of %d bytes"
inline constexpr StringId kChecksumReceived{4231};    // "Checksum received: %02X"
inline constexpr StringId kChecksumExpected{4232};    // "Checksum expected: %02X"
inline constexpr StringId kAckReceived{4233};         // "Acknowledge received..."
inline constexpr StringId kSendingPcAck{4234};        // "Output thread: Sending PC_ACK"
inline constexpr StringId kChecksumMismatch{4235};    // "Checksum did not match..."
inline constexpr StringId kNoInterfaceReady{4236};    // "Error: Interface Ready is not received"
inline constexpr StringId kItemAddress{4237};         // "Item %d: %c%d"
inline constexpr StringId kItemFunction{4238};        // "Item %d: %c %s"
inline constexpr StringId kLevel{4239};               // " Level = %d"
inline constexpr StringId kExtendedItem{4240};        // ": Device code %d, Data %02x, Command %02x"
inline constexpr StringId kItemPresetDim{4241};       // "Item %d: %c %s Value = %d"
inline constexpr StringId kOnFormat{4242};            // " On%s"
inline constexpr StringId kDimWord{4243};             // "Dim"
inline constexpr StringId kBrightWord{4244};          // "Bright"
inline constexpr StringId kNeutralDelay{4245};        // ", Delay 000"
inline constexpr StringId kExtendedPreset{4246};      // "%c%d Extended Code %02x31"

}  // namespace gantrel::ids
