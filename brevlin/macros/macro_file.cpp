#include "brevlin/macros/macro_file.h"

#include <optional>
#include <string>

#include "brevlin/queue/transmit_queue.h"
#include "brevlin/string_ids.h"
#include "hestara/formats/macro_file.h"
#include "hestara/protocol/driver_data.h"
#include "platform/settings_helpers.h"

namespace brevlin {

namespace {

constexpr std::uint8_t kSectionTypeDownload = 0;  // the section's lines are sent

hestara::ProfileReader ReadProfile(hestara::platform::IFileSystem& files, const std::optional<std::string>& path) {
  if (!path) return {};
  const auto bytes = files.ReadAll(*path, hestara::kMaxMacroFileBytes);
  if (!bytes) return {};
  return hestara::ProfileReader(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

hestara::ProfileReader ReadMacroFile(const MacroFileServices& s) {
  return ReadProfile(s.files, hestara::platform::LocalFilePath(s.settings, s.strings, hestara::kMacroFileName));
}

}  // namespace

int CMacroFile::ReadMacro(std::string_view name, char chSource, const std::uint8_t* lpbData) {
  const std::string section(name);
  const hestara::ProfileReader profile = ReadMacroFile(s_);
  const hestara::MacroSection macro = hestara::ReadMacroSection(profile, section);
  // A trigger runs only download-type sections, but any section with an RV20T.
  const bool rv20t = s_.queue.InterfaceModel() == hestara::kModelRV20T;
  if (chSource != kMacroFromClient && !macro.downloadType && !rv20t) return 0;
  if (macro.lines.empty()) return 0;
  if (nesting_ >= hestara::kMaxMacroNesting) {
    s_.screen.HandleOutputText(std::string(hestara::kMacroNestedTooDeep) + section.substr(0, 64));
    return 0;
  }
  // Lines of a client's macro are sent; a triggered section's by its type.
  const std::uint8_t chType =
      chSource == kMacroFromClient || macro.downloadType ? kSectionTypeDownload : kTypeRecordOnly;
  if (lpbData != nullptr) s_.eventLog.TimeStamp(kEntryFunction, std::span<const std::uint8_t>(lpbData, 1));
  const bool suspended = CheckPending(section) == 1;

  const std::int32_t remembered = s_.bMonitor;
  if (chSource == kMacroFromClient || !macro.downloadType) s_.bMonitor = 0;
  int result = 0;
  ++nesting_;
  for (const auto& line : macro.lines) {
    result = 1;
    if (suspended && !hestara::RunsWhileSuspended(line)) continue;
    translator_.TranslateCommandLine(line, chType, false, section.c_str());
  }
  --nesting_;
  // Set the flag back unless a client set it meanwhile.
  if (s_.bMonitor == 0) {
    s_.bMonitor = remembered;
    if (remembered == 1) NotifyGateway();
  }
  return result;
}

int CMacroFile::CheckPending(std::string_view pszMacTag) {
  const hestara::ProfileReader profile = ReadMacroFile(s_);
  return hestara::MacroSectionSuspended(profile, pszMacTag) ? 1 : 0;
}

void CMacroFile::NotifyGateway() {
  const auto window = s_.windows.LookUpWindow(std::nullopt, s_.strings.Get(ids::kGatewayTitle));
  if (window != 0) s_.windows.PostCommand(window, kGatewayNotice, 0);
}

}  // namespace brevlin
