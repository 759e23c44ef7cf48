#pragma once
// What the bridges' parts read of the settings: a text setting with its
// default, and the path of a data file in the working directory. CSettingReader
// reads them over the settings helpers (Get and the path form of
// OpenLocalFile); nothing here caches a setting.
#include <string>
#include <string_view>

#include "hestara/strings/string_table.h"
#include "platform/settings.h"

namespace bridge_common {

class ISettingReader {
 public:
  virtual ~ISettingReader() = default;
  // The setting's text, or the default when it is missing or empty.
  virtual std::string GetSetting(std::string_view name, std::string_view defaultText) = 0;
  // "WorkingDirectory" followed by the file name, exactly as stored.
  virtual std::string LocalFilePath(std::string_view fileName) = 0;
  // A setting that names or places a program to start: the default when
  // other users can write the settings (GetForProgram, settings_helpers.h).
  virtual std::string GetProgramSetting(std::string_view name, std::string_view defaultText) = 0;
};

// The one reader of the settings store, for every part of a bridge.
class CSettingReader : public ISettingReader {
 public:
  CSettingReader(hestara::platform::ISettingsStore& store, const hestara::StringTable& strings)
      : store_(store), strings_(strings) {}
  std::string GetSetting(std::string_view name, std::string_view defaultText) override;
  // A path that would be too long is empty: it opens nothing.
  std::string LocalFilePath(std::string_view fileName) override;
  std::string GetProgramSetting(std::string_view name, std::string_view defaultText) override;
  // The first integer of a setting ("7,3" gives 7; a text without a number 0).
  int GetFirstInt(std::string_view name, std::string_view defaultText);

 private:
  hestara::platform::ISettingsStore& store_;
  const hestara::StringTable& strings_;
};

}  // namespace bridge_common
