// The shared grammar of an address line, the items of an upload, the macro
// file's section and the "Dim To" plan.
#include "hestara/language/command_line.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "hestara/formats/macro_file.h"
#include "hestara/language/dim_to.h"
#include "hestara/language/upload_items.h"

namespace hestara {
namespace {

// "A1 B- C16" for the addresses (B- without a unit), the function code, the text after it.
std::string Describe(const ScannedLine& line) {
  std::string out;
  for (const auto& a : line.addresses) {
    if (!out.empty()) out += ' ';
    out += static_cast<char>('A' + a.bHouse);
    out += a.bUnit ? std::to_string(*a.bUnit + 1) : "-";
    if (a.extendedCodeLater) out += 'x';
  }
  if (line.result == ScanResult::kNoHouse) return out + " | no house";
  if (line.result == ScanResult::kNoFunction) return out + " | no function";
  return out + " | " + std::to_string(line.function) + " [" + line.pszAfter + "]";
}

TEST(ScanCommandLineTest, AddressListAndFunctionWord) {
  struct Case {
    const char* text;
    std::string scanned;
    int addressByte;
  };
  const Case cases[] = {
      {"A1 On", "A1 | 2 []", 0x66},
      {"a1,a2 on", "A1 A2 | 2 []", 0x6E},
      {"A16 Off", "A16 | 3 []", 0x6C},
      {"A17 Off", "A- | 3 []", 0x60},          // no unit: the house alone
      {"A1,B17 On", "A1 B- | 2 []", 0xE6},     // the unit code of the last address with a unit
      {"A 12 On", "A12 | 2 []", 0x6B},
      {"B3 Dim 050%", "B3 | 4 [ 050%]", 0xE2},
      {"A1 All", "A1 | 0 []", 0x66},           // the text ends where the name has a blank
      {"A1 Preset Dim 17", "A1 | 10 [ 17]", 0x66},
      {"C2 Extended Code 023b", "C2x | 7 [ 023b]", 0x2E},
      {"Z1 On", "O- | no function", 0x40},  // Z is no house letter, the O of "On" is
      {"xyz 123", " | no house", 0},
      {"A1,", "A1 | no house", 0x66},
      {"", " | no house", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const ScannedLine line = ScanCommandLine(c.text);
    EXPECT_EQ(Describe(line), c.scanned);
    EXPECT_EQ(line.bAddressByte, c.addressByte);
  }
  EXPECT_EQ(ScanCommandLine(nullptr).result, ScanResult::kNoHouse);
}

TEST(ScanCommandLineTest, NumbersAfterTheWordAndPresetDim) {
  EXPECT_EQ(ReadExtendedValue(" 023b"), 0x023Bu);
  EXPECT_EQ(ReadExtendedValue("\t31"), 0x31u);
  EXPECT_EQ(ReadExtendedValue(" 12345"), 0x1234u);  // four digits at most
  EXPECT_EQ(ReadExtendedValue(""), 0u);
  EXPECT_EQ(ReadExtendedValue(nullptr), 0u);
  struct Case {
    int level;
    int byte;
  };
  for (const auto& c : {Case{17, 0x8B}, Case{0, 0x0A}, Case{1, 0x8A}, Case{16, 0x0B}, Case{31, 0xFB}, Case{63, 0xFB}}) {
    SCOPED_TRACE(c.level);
    EXPECT_EQ(PresetDimFunctionByte(c.level), c.byte);
    EXPECT_EQ(PresetDimLevel(static_cast<std::uint8_t>(c.byte)), c.level & 0x1F);
  }
}

std::string Items(const std::vector<std::uint8_t>& upload) {
  std::string out;
  for (const auto& item : UploadItems(upload)) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%s%d:%c%02X+%d", out.empty() ? "" : " ", item.item, item.function ? 'f' : 'a',
                  item.Byte(), item.extra);
    out += buf;
  }
  return out;
}

TEST(UploadItemsTest, ItemsWithTheBytesTheyCarry) {
  EXPECT_EQ(Items({0x03, 0x02, 0x66, 0x62}), "1:a66+0 2:f62+0");
  EXPECT_EQ(Items({0x04, 0x06, 0x66, 0x64, 0x69}), "1:a66+0 2:f64+1");  // the level byte is no item
  EXPECT_EQ(Items({0x06, 0x02, 0x66, 0x67, 0x0E, 0x02, 0x3B}), "1:a66+0 2:f67+3");
  // A Dim at the end reads its missing level as 0, and the loop still ends at n - 1.
  const auto dim = UploadItems(std::vector<std::uint8_t>{0x02, 0x01, 0x64});
  ASSERT_EQ(dim.size(), 1u);
  EXPECT_EQ(dim[0].bytes, (std::array<std::uint8_t, 4>{0x64, 0, 0, 0}));
  // Bytes after the eighth have no mask bit: addresses.
  EXPECT_EQ(Items({0x0A, 0xFF, 0x62, 0x62, 0x62, 0x62, 0x62, 0x62, 0x62, 0x62, 0x62}),
            "1:f62+0 2:f62+0 3:f62+0 4:f62+0 5:f62+0 6:f62+0 7:f62+0 8:f62+0 9:a62+0");
  // A count beyond the buffer reads what is missing as 0.
  EXPECT_EQ(Items({0x04, 0x00, 0x66}), "1:a66+0 2:a00+0 3:a00+0");
  EXPECT_EQ(Items({}), "");
  EXPECT_EQ(Items({0x00}), "");
}

TEST(MacroSectionTest, LinesTypeAndSuspend) {
  const ProfileReader profile(
      "[A1]\nCommand00=B2 On\n"
      "[Evening]\nType=PC\nCommand00=A1 On\nCommand01=A2 On\nCommand03=A4 On\n"
      "[Stop]\nCommand00=A1 On\nCommand01=null\nCommand02=A3 On\n"
      "[Held]\nSuspend=yes\nCommand00=A1 On\n[Free]\nSuspend=Null\n[Short]\nSuspend=nul\n");
  const MacroSection a1 = ReadMacroSection(profile, "a1");
  EXPECT_TRUE(a1.downloadType);
  EXPECT_EQ(a1.lines, (std::vector<std::string>{"B2 On"}));
  const MacroSection evening = ReadMacroSection(profile, "Evening");
  EXPECT_FALSE(evening.downloadType);
  EXPECT_EQ(evening.lines, (std::vector<std::string>{"A1 On", "A2 On"}));  // the first missing key ends it
  EXPECT_EQ(ReadMacroSection(profile, "Stop").lines, (std::vector<std::string>{"A1 On"}));
  EXPECT_TRUE(ReadMacroSection(profile, "Missing").lines.empty());

  EXPECT_TRUE(MacroSectionSuspended(profile, "Held"));
  EXPECT_FALSE(MacroSectionSuspended(profile, "Free"));
  EXPECT_FALSE(MacroSectionSuspended(profile, "A1"));
  EXPECT_TRUE(MacroSectionSuspended(profile, "Short"));

  EXPECT_TRUE(RunsWhileSuspended("A1 Dim 050%"));
  EXPECT_FALSE(RunsWhileSuspended("A1 On"));
  EXPECT_TRUE(RunsWhileSuspended("A1 On, Delay 005"));
  EXPECT_FALSE(RunsWhileSuspended("A1 On, Delay 000"));
  EXPECT_TRUE(RunsWhileSuspended("7"));
  EXPECT_FALSE(RunsWhileSuspended(""));
}

TEST(MacroSectionTest, NinetyNineLinesAtMost) {
  std::string text = "[Long]\n";
  for (int i = 0; i < 100; ++i) text += "Command" + std::string(i < 10 ? "0" : "") + std::to_string(i) + "=A1 On\n";
  EXPECT_EQ(ReadMacroSection(ProfileReader(text), "Long").lines.size(), 99u);
}

class MapLevels final : public IDeviceLevels {
 public:
  void LockLevels() override { ++locks; }
  void UnlockLevels() override { --locks; }
  std::uint8_t Level(int row, int index) override { return rows[row][index]; }
  void SetLevel(int row, int index, std::uint8_t value) override { rows[row][index] = value; }
  std::map<int, std::map<int, std::uint8_t>> rows;
  int locks = 0;
};

TEST(DimToPlanTest, OneFormatForBothBridges) {
  MapLevels levels;
  levels.rows[0][0] = 80;
  levels.rows[2][0] = 254;
  const DimToPlan plan = PlanDimTo("A1 Dim To 30", levels, kDimToFormats);
  EXPECT_TRUE(plan.hasDimTo);
  EXPECT_EQ(plan.undefinedLevels, 1);
  ASSERT_EQ(plan.lines.size(), 2u);
  EXPECT_EQ(plan.lines[0].text, "A1 Dim 050%, Delay 000");
  EXPECT_EQ(plan.lines[1].text, "A1 Extended Code 1231");
  EXPECT_EQ(levels.rows[2][0], 30);
  EXPECT_EQ(levels.locks, 0);

  const DimToPlan direct = PlanDimTo("A1 Dim To 158", levels, kDimToFormats);
  ASSERT_EQ(direct.lines.size(), 1u);
  EXPECT_EQ(direct.lines[0].text, "A1 Dim 198%");
  EXPECT_FALSE(direct.lines[0].logged);
  EXPECT_FALSE(PlanDimTo("A1 On", levels, kDimToFormats).hasDimTo);
}

}  // namespace
}  // namespace hestara
