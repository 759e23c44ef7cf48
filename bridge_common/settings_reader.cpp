/*
 * Answers each read by calling the platform's settings helpers with the store and string table
 * given at construction, and keeps no value between calls.
 */
#include "bridge_common/settings_reader.h"

#include <cstdint>

#include "platform/settings_helpers.h"

namespace bridge_common {

std::string CSettingReader::GetSetting(std::string_view name, std::string_view defaultText) {
  return hestara::platform::Get(store_, strings_, name, defaultText);
}

std::string CSettingReader::LocalFilePath(std::string_view fileName) {
  return hestara::platform::LocalFilePath(store_, strings_, fileName).value_or(std::string());
}

std::string CSettingReader::GetProgramSetting(std::string_view name, std::string_view defaultText) {
  return hestara::platform::GetForProgram(store_, strings_, name, defaultText);
}

int CSettingReader::GetFirstInt(std::string_view name, std::string_view defaultText) {
  std::int32_t value = 0;
  // Asks for one integer at most; the zero set above stays when the helper writes none.
  hestara::platform::GetInt(store_, strings_, name, defaultText, &value, 1);
  return value;
}

}  // namespace bridge_common
