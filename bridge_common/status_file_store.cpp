#include "bridge_common/status_file_store.h"

#include <cstdio>
#include <utility>

namespace bridge_common {

namespace {

std::vector<std::uint8_t> Encoded(const hestara::StatusFileContent& content) {
  const auto bytes = hestara::EncodeStatusFile(content);
  return {bytes.begin(), bytes.end()};
}

}  // namespace

StatusFileLoad CStatusFile::Load() {
  StatusFileLoad load;
  const auto bytes = files_.ReadAll(settings_.LocalFilePath(kStatusFileName), hestara::kStatusFileSize);
  if (!bytes) {
    // No file: the empty table needs no save until it changes.
    saved_ = Encoded(load.content);
    return load;
  }
  load.found = true;
  load.complete = hestara::DecodeStatusFile(*bytes, load.content);
  if (load.complete) {
    saved_.assign(bytes->begin(), bytes->end());
  } else {
    // An incomplete file differs from the table as loaded, so the periodic
    // save writes it whole: the user should know why states were lost.
    saved_.clear();
    char line[96];
    std::snprintf(line, sizeof line, "%.*s is incomplete (%zu of %zu bytes); the rest of the table starts empty",
                  static_cast<int>(kStatusFileName.size()), kStatusFileName.data(), bytes->size(),
                  hestara::kStatusFileSize);
    load.note = line;
  }
  return load;
}

StatusFileSave CStatusFile::Save(const hestara::StatusFileContent& content) { return Write(Encoded(content)); }

StatusFileSave CStatusFile::SaveIfChanged(const hestara::StatusFileContent& content) {
  auto bytes = Encoded(content);
  if (bytes == saved_) return {true, {}, false};
  return Write(std::move(bytes));
}

StatusFileSave CStatusFile::Write(std::vector<std::uint8_t> bytes) {
  const std::string name(kStatusFileName);
  const std::string path = settings_.LocalFilePath(kStatusFileName);
  std::string reason;
  bool ok = false;
  if (path.empty()) {
    reason = "the path in the working directory is longer than 255 characters";
  } else {
    ok = files_.ReplaceOrExplain(path, bytes, reason);
  }
  StatusFileSave result;
  if (ok) {
    if (!failure_.empty()) result.line = name + " saved again to " + path;
    failure_.clear();
    failureLine_.clear();
    saved_ = std::move(bytes);
    result.saved = true;
    return result;
  }
  // Said once for a run of failures with the same reason; a periodic save
  // would otherwise repeat it every few seconds.
  const std::string line = "Cannot save " + name + " to " + (path.empty() ? std::string("(no path)") : path) + ": " +
                           reason + "; the device status is not saved";
  if (reason != failure_) {
    result.line = line;
    result.notice = true;
  }
  failure_ = reason.empty() ? std::string("failed") : reason;
  failureLine_ = line;
  return result;
}

}  // namespace bridge_common
