// zorvctl status [FILE]: the saved status table "Device.sts" as a table of
// the addresses whose levels or states are not zero, and the groups that
// two-way devices reported.
#include <cstdio>
#include <string>

#include "hestara/formats/status_file.h"
#include "hestara/protocol/codes.h"
#include "tools/zorvctl/file_read.h"
#include "tools/zorvctl/subcommand.h"

namespace zorvctl {
namespace {

// Prints a saved status table in two parts: the addresses with a value that is not zero, then the
// groups with their members' output values. Run reads at most the size of a full table, decodes it
// and walks it. A file that cannot be read ends with 1, while a short one gives a warning and is
// still printed.
int Run(const std::string& path) {
  const auto bytes = ReadFileBytes(path, hestara::kStatusFileSize);
  if (!bytes) {
    std::fprintf(stderr, "zorvctl status: cannot read %s\n", path.c_str());
    return 1;
  }
  hestara::StatusFileContent table;
  if (!hestara::DecodeStatusFile(*bytes, table)) {
    std::fprintf(stderr, "zorvctl status: %s holds only %zu of %zu bytes; the rest reads as zero\n", path.c_str(),
                 bytes->size(), hestara::kStatusFileSize);
  }
  std::printf("address  level  appliance  level2  appliance2\n");
  // The index runs through the houses in letter order, 16 units each: 0 is A1, and 37 is C6 (37 /
  // 16 = 2, 37 % 16 + 1 = 6).
  for (int i = 0; i < 256; ++i) {
    const auto& s = table.bStatus;
    if (s[0][i] == 0 && s[1][i] == 0 && s[2][i] == 0 && s[3][i] == 0) continue;
    char address[8];
    std::snprintf(address, sizeof address, "%c%d", 'A' + i / 16, i % 16 + 1);
    std::printf("%-7s  %5u  %9u  %6u  %10u\n", address, static_cast<unsigned>(s[0][i]),
                static_cast<unsigned>(s[1][i]), static_cast<unsigned>(s[2][i]), static_cast<unsigned>(s[3][i]));
  }
  // Set by the first group found, so a table without groups prints no "groups:" line.
  bool header = false;
  // Houses in letter order; groups and members by their power-line codes.
  for (unsigned letter = 0; letter < 16; ++letter) {
    // iGroup and iOutput are indexed by code, not by letter, so the letter's index is converted
    // first; the same holds for the units below.
    const unsigned h = hestara::CodeOfIndex(letter);
    for (unsigned g = 0; g < 4; ++g) {
      // Unsigned, so that the shifts below bring in zeros even when the top bit is set.
      const auto members = static_cast<std::uint32_t>(table.iGroup[h][g]);
      if (members == 0) continue;
      if (!header) {
        std::printf("groups:\n");
        header = true;
      }
      std::printf("%c group %u:", hestara::HouseLetter(letter), g);
      for (unsigned unit = 0; unit < 16; ++unit) {
        const unsigned c = hestara::CodeOfIndex(unit);
        // Bit c of the mask marks the unit with code c as a member; units are visited in number
        // order, so the bits are not tested in bit order.
        if (((members >> c) & 1U) == 0) continue;
        std::printf(" %c%u=%d", hestara::HouseLetter(letter), unit + 1, table.iOutput[h][g][c]);
      }
      // Only the low 16 bits stand for units. Anything above is shown rather than dropped:
      // 0x00030001 prints one member and "other bits 0x3".
      if ((members >> 16) != 0) std::printf(" (other bits 0x%x)", members >> 16);
      std::printf("\n");
    }
  }
  return 0;
}

// The default file name is already in the shared string and stays there when FILE is not given.
const Registration reg("status", [](CLI::App& app, Common&) -> Runner {
  auto* sub = app.add_subcommand("status", "show the saved device status table (Device.sts)");
  auto path = std::make_shared<std::string>("Device.sts");
  sub->add_option("FILE", *path, "the status file (default: Device.sts)");
  return [path] { return Run(*path); };
});

}  // namespace
}  // namespace zorvctl
