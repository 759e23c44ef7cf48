#pragma once
// The file of a communications log ("comms.log" of gantrel, "Comms.log" of
// brevlin): its size cap, the "CommsLogLimitKB" setting, and the rotation
// that keeps one previous generation. Both bridges' log writers use these;
// each keeps its own way of writing (gantrel holds the file open and
// exclusive, brevlin opens, appends one line and closes). The files are
// opened through the platform's file service, which never follows a link
// planted under the name.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/files.h"

namespace bridge_common {

// The setting, its default (10 MB in KB), its floor, and the name the
// previous generation takes (one is kept).
inline constexpr std::string_view kCommsLogLimitSetting = "CommsLogLimitKB";
inline constexpr std::string_view kCommsLogLimitDefault = "10240";
inline constexpr std::uint64_t kCommsLogMinLimitKB = 64;
inline constexpr std::string_view kPreviousGenerationSuffix = ".1";

// The byte limit of a "CommsLogLimitKB" text: 0 (no rotation) for "0", at
// least the floor otherwise; the default for a text without a number.
std::uint64_t CommsLogLimitBytes(std::string_view settingText);

// Whether the next bytes would take a file holding written bytes past the
// limit (0: no limit). A file's first line is always written to it, so a
// line longer than the limit is never refused.
bool PassesLimit(std::uint64_t limit, std::uint64_t written, std::uint64_t bytes);

struct LogRotation {
  // The new, empty file (null when it could not be made; then note says why
  // and where the log goes on).
  std::unique_ptr<hestara::platform::IFile> fresh;
  std::string note;
};
// The file at path becomes path + ".1" (replacing the previous one) and a
// new one is created at path, exclusive when asked.
LogRotation RotateLogFile(hestara::platform::IFileSystem& files, const std::string& path, bool exclusive);

}  // namespace bridge_common
