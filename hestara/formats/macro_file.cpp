#include "hestara/formats/macro_file.h"

#include <cstdio>

#include "hestara/language/command_text.h"

namespace hestara {

namespace {
// Nine characters survive, one more than "Download" has, so "Downloads" is still told apart from
// it.
constexpr std::size_t kTypeSize = 10;
constexpr std::size_t kLineSize = 100;
constexpr std::size_t kSuspendSize = 5;
constexpr std::string_view kDownload = "Download";
constexpr std::string_view kEndOfList = "null";
}  // namespace

MacroSection ReadMacroSection(const ProfileReader& profile, std::string_view name) {
  MacroSection section;
  section.downloadType = profile.GetString(name, "Type", kDownload, kTypeSize) == kDownload;
  for (int i = 0; i < kMaxMacroLines; ++i) {
    char key[24];  // "Command" and any int
    std::snprintf(key, sizeof key, "Command%02d", i);
    std::string value = profile.GetString(name, key, kEndOfList, kLineSize);
    if (value == kEndOfList) break;
    section.lines.push_back(std::move(value));
  }
  return section;
}

bool MacroSectionSuspended(const ProfileReader& profile, std::string_view name) {
  const std::string value = profile.GetString(name, "Suspend", kEndOfList, kSuspendSize);
  // Only four characters were kept, so "nullify" has already become "null" here and does not
  // suspend.
  return CheckStrings(value.c_str(), "null", 5) != 0;
}

bool RunsWhileSuspended(std::string_view line) {
  const std::string tail(line.substr(line.size() > 3 ? line.size() - 3 : 0));
  return ReadNumber(tail.c_str()) > 0;
}

}  // namespace hestara
