#include "gantrel/program/bridge_settings.h"

#include "platform/settings_helpers.h"

namespace gantrel {

namespace {
std::string SubKey(std::string_view name) {
  std::string key(hestara::kSuiteKey);
  key += '\\';
  key += name;
  return key;
}
}  // namespace

std::optional<std::uint32_t> CBridgeSettings::ReadComIndex() { return store_.GetDword(hestara::kSuiteKey, hestara::kComIndexName); }

bool CBridgeSettings::WriteComIndex(std::uint32_t value) {
  return store_.SetDword(hestara::kSuiteKey, hestara::kComIndexName, value);
}

bool CBridgeSettings::WriteComPort(std::string_view text) { return store_.SetDefault(SubKey(kComPortSetting), text); }

std::string CBridgeSettings::Get(std::string_view name, std::string_view defaultText) {
  return hestara::platform::Get(store_, strings_, name, defaultText);
}

std::string CBridgeSettings::GetForProgram(std::string_view name, std::string_view defaultText) {
  return hestara::platform::GetForProgram(store_, strings_, name, defaultText);
}

int CBridgeSettings::GetFirstInt(std::string_view name, std::string_view defaultText) {
  std::int32_t value = 0;
  hestara::platform::GetInt(store_, strings_, name, defaultText, &value, 1);
  return value;
}

std::string CBridgeSettings::LocalFilePath(std::string_view fileName) {
  // A path too long for a data file names no file.
  return hestara::platform::LocalFilePath(store_, strings_, fileName).value_or(std::string());
}

}  // namespace gantrel
