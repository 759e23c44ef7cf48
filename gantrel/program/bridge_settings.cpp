#include "gantrel/program/bridge_settings.h"

#include <cstdlib>

namespace gantrel {

namespace {
std::string SubKey(std::string_view name) {
  std::string key(kSettingsKey);
  key += '\\';
  key += name;
  return key;
}
constexpr std::size_t kMaxPath = 255;
}  // namespace

std::optional<std::uint32_t> CBridgeSettings::ReadComIndex() { return store_.GetDword(kSettingsKey, kComIndexName); }

bool CBridgeSettings::WriteComIndex(std::uint32_t value) {
  return store_.SetDword(kSettingsKey, kComIndexName, value);
}

bool CBridgeSettings::WriteComPort(std::string_view text) { return store_.SetDefault(SubKey(kComPortSetting), text); }

std::string CBridgeSettings::Get(std::string_view name, std::string_view defaultText) {
  const std::string key = SubKey(name);
  auto value = store_.GetDefault(key);
  if (!value || value->empty()) {
    store_.SetDefault(key, defaultText);
    return std::string(defaultText);
  }
  return *value;
}

int CBridgeSettings::GetFirstInt(std::string_view name, std::string_view defaultText) {
  std::string text = Get(name, defaultText);
  if (text.size() > 50) text.resize(50);
  const auto comma = text.find(',');
  if (comma != std::string::npos) text.resize(comma);
  const long value = std::strtol(text.c_str(), nullptr, 10);
  return static_cast<int>(value);
}

std::string CBridgeSettings::LocalFilePath(std::string_view fileName) {
  std::string directory = Get("WorkingDirectory", "");
  const std::size_t room = fileName.size() < kMaxPath ? kMaxPath - fileName.size() : 0;
  if (directory.size() > room) directory.resize(room);
  return directory + std::string(fileName);
}

}  // namespace gantrel
