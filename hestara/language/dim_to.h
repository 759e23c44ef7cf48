#pragma once
// The "Dim To" pass as a plan, written once for both bridges: an absolute
// target level becomes relative Dim and Bright lines and extended preset lines.
//
// For each address of the list before "Dim To" it reads row 0 (the level) and
// row 2 (the level reported through extended codes) of the device status
// table and works out the adjustment (a level above 100 is unknown: the row
// takes the target, the lamp is brightened to full and dimmed down); lines are
// generated in rounds: the first relative group, every extended preset line,
// then the remaining groups. A target with the pre-brighten bit becomes one
// line "Dim %03d%%" with the rest of the text dropped.
//
// Each bridge emits the plan its own way: "Level Adjust" (4140), then one
// "Undefined Dim Level" (4141) per unknown row, then each line (written to
// the log first when it says so) through its translator with bAdjust 1.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>


namespace hestara {

// The device levels of the status table as the pass reads them, by device
// index (house letter index * 16 + unit index): row 0 the level, row 2 the
// level reported through extended codes (0 off, 1..100 percent, above 100
// unknown). Lock/Unlock bracket the reading of one device's rows and the
// writing of an unknown one (a bridge without threads does nothing there).
class IDeviceLevels {
 public:
  virtual ~IDeviceLevels() = default;
  virtual void LockLevels() = 0;
  virtual void UnlockLevels() = 0;
  virtual std::uint8_t Level(int row, int index) = 0;
  virtual void SetLevel(int row, int index, std::uint8_t value) = 0;
};

struct DimToLine {
  std::string text;
  bool logged = true;  // written to the communications log before it is translated
};

struct DimToPlan {
  bool hasDimTo = false;     // false: translate the text as it is, nothing else
  int undefinedLevels = 0;   // rows that held an unknown level (and now hold the target)
  std::vector<DimToLine> lines;
};

// The texts of the generated lines. The serial bridge keeps them in its
// string table (4242..4246); the older bridge has no such entries and uses
// kDimToFormats, the same texts.
struct DimToFormats {
  std::string onFormat = " On%s";                                // 4242
  std::string dimWord = "Dim";                                   // 4243
  std::string brightWord = "Bright";                             // 4244
  std::string neutralDelay = ", Delay 000";                      // 4245
  std::string extendedPreset = "%c%d Extended Code %02x31";      // 4246
};
inline const DimToFormats kDimToFormats{};

// Where "Dim To" starts in the text (6 characters, either case), or npos.
std::size_t FindDimTo(std::string_view text);

// The plan for one line. Writes the target into rows that held an unknown level.
DimToPlan PlanDimTo(std::string_view text, IDeviceLevels& levels, const DimToFormats& formats);

}  // namespace hestara
