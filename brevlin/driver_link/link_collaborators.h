#pragma once
// What the driver link and the transmit queue hand on to the rest of the
// older bridge: the screen text (with "Comms.log") and the tray icon.
#include <cstdint>
#include <span>
#include <string_view>

#include "brevlin/string_ids.h"

namespace brevlin {

class IScreenText {
 public:
  virtual ~IScreenText() = default;
  // One line: the string of the id, or the text.
  virtual void HandleOutput(StringId stringId) = 0;
  virtual void HandleOutputText(std::string_view text) = 0;
  // The header's string followed by the bytes in hexadecimal.
  virtual void DisplayBinData(StringId headerStringId, std::span<const std::uint8_t> bytes) = 0;
};

// Tray icons: 3 idle, 4 written to the driver, 5 read from it, 6 receive time-out.
inline constexpr int kTrayIdle = 3;
inline constexpr int kTrayTransmit = 4;
inline constexpr int kTrayReceive = 5;
inline constexpr int kTrayTimeOut = 6;

class ITray {
 public:
  virtual ~ITray() = default;
  virtual void Tray(int iconId) = 0;
};

}  // namespace brevlin
