#pragma once
// The decoding of one upload's items, written once for both bridges'
// decoders (the serial bridge's ParseCode, the older bridge's DecodeData).
// For each item of the upload (hestara/language/upload_items.h), in order:
//
//   address   event entry 5; the last address "%c%d" kept; a macro-file
//             section of that name that runs stops the walk ("Macro
//             Received"); the line "Item %d: %c%d"; the bridge's address
//             rule; the last address byte kept
//   function  the line "Item %d: %c %s"; the bridge's status update; for On
//             and Off a section "A1 On" that runs stops the walk; event entry
//             6 with the function's bytes; Dim and Bright append their level
//             in percent, Extended Code its unit, data and command, a Preset
//             Dim names the house of the last address with its level 0..31;
//             a Hail Request is answered, a Hail Acknowledge passed on
//
// and each item's line goes to the bridge's trace. What the count and mask
// lines before the walk and the line after it are, and how each step reaches
// the status table, the queue and the windows, is each bridge's, behind the
// interface the caller passes.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "hestara/language/upload_items.h"

namespace hestara {

// The notice for a Hail Acknowledge to the "Housecode Test" window (WM_COMMAND
// wParam; lParam: bit 0 house A .. bit 15 house P).
inline constexpr std::uint32_t kHailAcknowledgeNotice = 204;

class IUploadDecoding {
 public:
  virtual ~IUploadDecoding() = default;
  // An event-log entry: kEntryAddress or kEntryFunction (event_sink.h).
  virtual void TimeStamp(std::uint8_t entryType, std::span<const std::uint8_t> bytes) = 0;
  // Runs the macro-file section; lpbData: the On/Off function byte, else
  // null. True when at least one of its lines ran.
  virtual bool RunMacro(const std::string& section, const std::uint8_t* lpbData) = 0;
  // A section ran: "Macro Received" goes to the trace.
  virtual void MacroReceived() = 0;
  // The address rule (the house's addressed units) for an address item.
  virtual void AddressReceived(const UploadItem& item) = 0;
  // The status update of a function item.
  virtual void FunctionReceived(const UploadItem& item) = 0;
  virtual void AnswerHail() = 0;
  virtual void PassHailAcknowledge(unsigned houseCode) = 0;
  // One item's line.
  virtual void Line(std::string_view text) = 0;
};

// What the walk keeps from one upload to the next.
struct UploadHistory {
  std::string szHistoryBuffer;  // the last address as "%c%d"
  std::uint8_t chLastHC = 0;    // the last address byte
};

// upload: the count byte and the bytes after it. False when a macro stopped
// the walk (the items after it are neither logged nor applied).
bool DecodeUploadItems(std::span<const std::uint8_t> upload, const UploadLineFormats& formats,
                       UploadHistory& history, IUploadDecoding& bridge);

}  // namespace hestara
