#pragma once
// The settings the program shell reads and writes itself: the port number
// "COM_Index", the text "ComPort", the working directory of the data files,
// and the two integers read once at start-up.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "hestara/strings/settings_keys.h"
#include "hestara/strings/string_table.h"
#include "platform/settings.h"

namespace gantrel {

inline constexpr std::string_view kComPortSetting = "ComPort";

class CBridgeSettings {
 public:
  CBridgeSettings(hestara::platform::ISettingsStore& store, const hestara::GantrelStringTable& strings)
      : store_(store), strings_(strings) {}

  std::optional<std::uint32_t> ReadComIndex();
  bool WriteComIndex(std::uint32_t value);
  bool WriteComPort(std::string_view text);

  // A text setting: its value, or the default (written back) when it is
  // missing or empty.
  std::string Get(std::string_view name, std::string_view defaultText);
  // A setting that names or places a program to start: the default when
  // other users can write the settings (GetForProgram).
  std::string GetForProgram(std::string_view name, std::string_view defaultText);
  // The first integer of a setting ("7,3" gives 7; a text without a number 0).
  int GetFirstInt(std::string_view name, std::string_view defaultText);
  // The path of a data file: the working directory's text, exactly as stored,
  // followed by the name (path mode of OpenLocalFile); empty when too long.
  std::string LocalFilePath(std::string_view fileName);

  hestara::platform::ISettingsStore& Store() { return store_; }

 private:
  hestara::platform::ISettingsStore& store_;
  const hestara::GantrelStringTable& strings_;
};

}  // namespace gantrel
