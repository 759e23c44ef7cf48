/*
 * Works out the size cap of a log, tests a write against it and swaps the file for a new one; no
 * state is kept here, so the caller counts the bytes written.
 */
#include "bridge_common/comms_log_file.h"

#include <algorithm>
#include <cstdlib>

namespace bridge_common {

std::uint64_t CommsLogLimitBytes(std::string_view settingText) {
  const std::string text(settingText);
  char* end = nullptr;
  const long long kb = std::strtoll(text.c_str(), &end, 10);
  // No digits or a negative number falls back to the default, 10240 x 1024 = 10485760 bytes. Text
  // after the digits is ignored.
  if (end == text.c_str() || kb < 0) return CommsLogLimitBytes(kCommsLogLimitDefault);
  if (kb == 0) return 0;
  const auto limited = std::max<std::uint64_t>(static_cast<std::uint64_t>(kb), kCommsLogMinLimitKB);
  // At most 1 TB: the product never overflows.
  return std::min<std::uint64_t>(limited, 1ULL << 30) * 1024;
}

bool PassesLimit(std::uint64_t limit, std::uint64_t written, std::uint64_t bytes) {
  // With a limit of 65536 and 65500 written, 36 more bytes fit and 37 do not.
  return limit != 0 && written != 0 && written + bytes > limit;
}

LogRotation RotateLogFile(hestara::platform::IFileSystem& files, const std::string& path, bool exclusive) {
  LogRotation rotation;
  std::string reason;
  const std::string previous = path + std::string(kPreviousGenerationSuffix);
  // Renaming comes first to free the path for the new file.
  if (!files.Rename(path, previous, reason)) {
    rotation.note = "Cannot rename " + path + " to " + previous + ": " + reason + "; the log goes on growing";
    return rotation;
  }
  rotation.fresh = files.OpenOrExplain(path, hestara::platform::FileMode::kCreate, exclusive, reason);
  if (!rotation.fresh) rotation.note = "Cannot start a new " + path + ": " + reason + "; the log goes on in " + previous;
  return rotation;
}

}  // namespace bridge_common
