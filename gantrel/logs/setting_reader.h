#pragma once
// What the logs, the status store and the decoder read of the settings: a
// text setting with its default, and the path of a data file in the working
// directory. The program provides it over the settings helpers (Get and the
// path form of OpenLocalFile); nothing here caches a setting.
#include <string>
#include <string_view>

namespace gantrel {

class ISettingReader {
 public:
  virtual ~ISettingReader() = default;
  // The setting's text, or the default when it is missing or empty.
  virtual std::string GetSetting(std::string_view name, std::string_view defaultText) = 0;
  // "WorkingDirectory" followed by the file name, exactly as stored.
  virtual std::string LocalFilePath(std::string_view fileName) = 0;
};

}  // namespace gantrel
