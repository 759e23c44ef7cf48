#pragma once
// The settings the program shell writes itself: the port number "COM_Index"
// and the text "ComPort". Everything it reads beside them (texts, the first
// integer of a setting, the paths of the data files) is the one settings
// reader's (bridge_common/settings_reader.h).
#include <cstdint>
#include <optional>
#include <string_view>

#include "bridge_common/settings_reader.h"
#include "hestara/strings/settings_keys.h"
#include "hestara/strings/string_table.h"
#include "platform/settings.h"

namespace gantrel {

inline constexpr std::string_view kComPortSetting = "ComPort";

class CBridgeSettings : public bridge_common::CSettingReader {
 public:
  CBridgeSettings(hestara::platform::ISettingsStore& store, const hestara::GantrelStringTable& strings)
      : CSettingReader(store, strings), store_(store) {}

  std::optional<std::uint32_t> ReadComIndex();
  bool WriteComIndex(std::uint32_t value);
  bool WriteComPort(std::string_view text);

 private:
  hestara::platform::ISettingsStore& store_;
};

}  // namespace gantrel
