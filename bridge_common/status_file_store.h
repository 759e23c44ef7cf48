#pragma once
// "Device.sts" in the working directory, loaded and saved alike by both
// bridges. The format is hestara/formats/status_file.h; this is the file's
// storage: a load that takes in what is there (a short file gives its
// complete blocks), a save that replaces the file atomically (readers see
// the old or the new table, never a mix; a link planted under the name is
// replaced, never followed), and the record of what the file holds, so a
// periodic save writes only a changed table. A failed save is said once for
// a run of failures with the same reason; the bridge writes the lines and
// shows the notice that the results carry.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "bridge_common/settings_reader.h"
#include "hestara/formats/status_file.h"
#include "platform/files.h"

namespace bridge_common {

inline constexpr std::string_view kStatusFileName = "Device.sts";

struct StatusFileLoad {
  hestara::StatusFileContent content;  // zero where the file had nothing
  bool found = false;                  // the file could be read
  bool complete = false;               // all three blocks were read
  // A line for the communications log when the file was incomplete: the
  // rest of the table starts empty and the next save overwrites the file.
  std::string note;
};

struct StatusFileSave {
  bool saved = false;
  // A line for the communications log (and, when notice is set, the text of
  // a notice): a new failure, or the first success after failures. Empty
  // when nothing is to be said.
  std::string line;
  bool notice = false;
};

class CStatusFile {
 public:
  CStatusFile(hestara::platform::IFileSystem& files, ISettingReader& settings) : files_(files), settings_(settings) {}

  StatusFileLoad Load();
  StatusFileSave Save(const hestara::StatusFileContent& content);
  // Saves only when the table differs from what the file holds as last
  // saved or loaded; nothing to say otherwise.
  StatusFileSave SaveIfChanged(const hestara::StatusFileContent& content);

  bool LastSaveFailed() const { return !failure_.empty(); }
  // The line that said the last failure; empty after a success.
  const std::string& LastSaveFailure() const { return failureLine_; }

 private:
  StatusFileSave Write(std::vector<std::uint8_t> bytes);

  hestara::platform::IFileSystem& files_;
  ISettingReader& settings_;
  std::vector<std::uint8_t> saved_;  // the file as last saved or loaded (empty: unknown)
  std::string failure_;              // the reason of the last failed save
  std::string failureLine_;
};

}  // namespace bridge_common
