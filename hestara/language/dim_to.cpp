#include "hestara/language/dim_to.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>

#include "hestara/language/command_text.h"
#include "hestara/levels/dim_levels.h"

namespace hestara {

namespace {

constexpr std::string_view kDimTo = "Dim To";
constexpr int kDevices = 256;
// The adjustment of a device that is off and is to go to 100 %: the line " On".
// Kept apart from a relative 100 (a full lamp dimmed to 0), which is a dim.
constexpr int kSwitchOn = 1000;

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Where the number that ReadNumber reads at pos ends: white space,
// an optional sign, digits.
std::size_t SkipNumber(std::string_view text, std::size_t pos) {
  auto isSpace = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (pos < text.size() && isSpace(text[pos])) ++pos;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) ++pos;
  while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
  return pos;
}

template <typename... Args>
std::string Format(const char* format, Args... args) {
  const int n = std::snprintf(nullptr, 0, format, args...);
  if (n <= 0) return {};
  std::string text(static_cast<std::size_t>(n) + 1, '\0');
  std::snprintf(text.data(), text.size(), format, args...);
  text.pop_back();
  return text;
}

}  // namespace

std::size_t FindDimTo(std::string_view text) {
  for (std::size_t i = 0; i + kDimTo.size() <= text.size(); ++i) {
    if (std::equal(kDimTo.begin(), kDimTo.end(), text.begin() + static_cast<std::ptrdiff_t>(i),
                   [](char k, char t) { return Lower(k) == Lower(t); })) {
      return i;
    }
  }
  return std::string_view::npos;
}

DimToPlan PlanDimTo(std::string_view text, IDeviceLevels& levels, const DimToFormats& formats) {
  DimToPlan plan;
  const std::size_t at = FindDimTo(text);
  if (at == std::string_view::npos) return plan;
  plan.hasDimTo = true;
  // The number after "Dim To" is read from a text of its own: the view need not end in NUL.
  const std::string targetText(text.substr(at + kDimTo.size()));

  // The target. A number outside 0..255 is taken as its nearest end, and the
  // percent of a target, with or without the pre-brighten bit, as at most 100,
  // so that a level written to the table is always a level.
  const std::size_t afterTarget = SkipNumber(text, at + kDimTo.size());
  const int target = std::clamp(ReadNumber(targetText.c_str()), 0, 255);

  if (target & kPreBrighten) {
    // Bright to full, then dim down to the target; the rest of the text goes.
    const int percent = (100 - std::min(target & 0x7F, 100)) | kPreBrighten;
    std::string line(text.substr(0, at));
    line += Format("Dim %03d%%", percent);
    plan.lines.push_back({std::move(line), false});
    return plan;
  }
  const int level = std::min(target, 100);

  // The adjustments still to be made, for row 0 and row 2, by device index.
  std::array<std::array<int, kDevices>, 2> adjust{};
  std::array<bool, kDevices> listed{};
  std::string_view list = text.substr(0, at);
  for (bool more = true; more;) {
    const std::size_t comma = list.find(',');
    std::string_view element = list.substr(0, comma);
    more = comma != std::string_view::npos;
    if (more) list.remove_prefix(comma + 1);
    while (!element.empty() && IsBlank(element.front())) element.remove_prefix(1);
    if (element.empty()) continue;
    const char letter = static_cast<char>(element.front() & ~0x20);
    if (letter < 'A' || letter > 'P') continue;
    const std::string unitText(element.substr(1));
    const int unit = ReadNumber(unitText.c_str());
    if (unit < 1 || unit > 16) continue;
    const int x = (letter - 'A') * 16 + unit - 1;
    if (listed[x]) continue;  // an address listed twice counts once
    listed[x] = true;

    levels.LockLevels();
    for (int side = 0; side < 2; ++side) {
      const int row = side * 2;
      const int present = levels.Level(row, x);
      int& a = adjust[side][x];
      if (present > 100) {
        // Not a percent (254: known only relatively, 255: never reported):
        // bright to full, then dim down; the table now knows the level.
        levels.SetLevel(row, x, static_cast<std::uint8_t>(level));
        a = (100 - level) | kPreBrighten;
        ++plan.undefinedLevels;
      } else if (present == 0) {
        a = level == 100 ? kSwitchOn : level == 0 ? 0 : 100 - level;
      } else {
        a = present - level;
        if (a > -5 && a < 5) a = 0;
      }
    }
    levels.UnlockLevels();
  }

  // What follows the target, from its first ",": a delay stays with every line.
  const std::size_t comma = text.find(',', afterTarget);
  const std::string suffix(comma == std::string_view::npos ? std::string_view{} : text.substr(comma));
  const std::string delay = suffix.empty() ? formats.neutralDelay : suffix;
  const std::string& onFormat = formats.onFormat;
  const std::string& extendedFormat = formats.extendedPreset;

  for (;;) {
    int side = -1;
    int k = 0;
    for (int s = 0; s < 2 && side < 0; ++s) {
      for (int x = 0; x < kDevices; ++x) {
        if (adjust[s][x] != 0) {
          side = s;
          k = x;
          break;
        }
      }
    }
    if (side < 0) break;

    if (side == 0) {
      const int d = adjust[0][k];
      std::string line;
      for (int x = k; x < (k / 16 + 1) * 16; ++x) {
        if (adjust[0][x] != d) continue;
        adjust[0][x] = 0;
        line += Format("%c%d,", 'A' + x / 16, x % 16 + 1);
      }
      line.pop_back();
      if (d == kSwitchOn) {
        line += Format(onFormat.c_str(), suffix.c_str());
      } else {
        const std::string& word = d > 0 ? formats.dimWord : formats.brightWord;
        line += Format(" %s %03d%%", word.c_str(), std::abs(d));
        line += delay;
      }
      plan.lines.push_back({std::move(line), true});
    }

    for (int x = 0; x < kDevices; ++x) {
      if (adjust[1][x] == 0) continue;
      adjust[1][x] = 0;
      // The preset carries the target, whatever level row 2 held.
      std::string line =
          Format(extendedFormat.c_str(), 'A' + x / 16, x % 16 + 1, PercentToExtendedLevel(level));
      line += suffix;
      plan.lines.push_back({std::move(line), true});
    }
  }
  return plan;
}

}  // namespace hestara
