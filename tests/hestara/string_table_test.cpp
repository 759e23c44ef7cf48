/*
 * Checks the string tables of two programs, which share some entries but use other numbers for
 * different texts. Compile-time checks make sure that an id of one program cannot be used with the
 * other's table, and run-time tests then look up texts by number and by name. The remaining tests
 * cover settings keys, entries built from settings, and copying into a caller's buffer. HasNumber
 * and TextOfNumber turn a plain number into the right program's id, which the types otherwise
 * prevent.
 */
#include "hestara/strings/string_table.h"

#include <gtest/gtest.h>

#include <concepts>
#include <string>

#include "brevlin/string_ids.h"
#include "gantrel/logs/comms_log.h"
#include "gantrel/string_ids.h"
#include "hestara/strings/settings_keys.h"

namespace hestara {
namespace {

using GantrelId = StringId<Program::kGantrel>;
using BrevlinId = StringId<Program::kBrevlin>;

// The tables' contract is by number; these tests name the numbers on purpose.
bool HasNumber(Program program, int number) {
  const auto n = static_cast<std::uint16_t>(number);
  return program == Program::kGantrel ? GantrelStringTable().Has(GantrelId(n)) : BrevlinStringTable().Has(BrevlinId(n));
}
std::string TextOfNumber(Program program, int number) {
  const auto n = static_cast<std::uint16_t>(number);
  // Copies the text while the temporary table still exists, so the result does not depend on the
  // table's lifetime.
  return std::string(program == Program::kGantrel ? GantrelStringTable().Get(GantrelId(n))
                                                  : BrevlinStringTable().Get(BrevlinId(n)));
}

// A table answers to the ids of its program and to the shared ones; code of
// both programs (the base StringTable) to the shared ones only.
template <class Table, class Id>
concept LooksUp = requires(const Table& table, Id id, char* buffer) {
  // All three calls must compile for the concept to hold. A negated check therefore passes as soon
  // as one of them is refused, and the positive checks below are what show that the whole set
  // works.
  table.Has(id);
  table.Get(id);
  table.Load(id, buffer, 1);
};
static_assert(LooksUp<GantrelStringTable, GantrelId>);
static_assert(LooksUp<GantrelStringTable, CommonStringId>);
static_assert(LooksUp<BrevlinStringTable, BrevlinId>);
static_assert(LooksUp<BrevlinStringTable, CommonStringId>);
// Guards against the silent mistake of reading a valid number from the wrong table: 4194 is a
// window title in one program and a driver message in the other.
static_assert(!LooksUp<GantrelStringTable, BrevlinId>);
static_assert(!LooksUp<BrevlinStringTable, GantrelId>);
// A bare number is refused too, so a caller has to say whose id it is.
static_assert(!LooksUp<GantrelStringTable, int>);
// Code that holds just the base type cannot tell which program it runs in, so program ids are
// refused there.
static_assert(!LooksUp<StringTable, GantrelId>);
static_assert(!LooksUp<StringTable, BrevlinId>);
static_assert(LooksUp<StringTable, CommonStringId>);
// The names of the programs' own entries are of their program's type only.
static_assert(std::same_as<std::remove_cv_t<decltype(gantrel::ids::kComIndex)>, GantrelId>);
// remove_cv_t strips the const of the named constant, leaving the bare id type to compare.
static_assert(std::same_as<std::remove_cv_t<decltype(brevlin::ids::kComIndex)>, BrevlinId>);
static_assert(!LooksUp<GantrelStringTable, decltype(brevlin::ids::kComIndex)>);
static_assert(!LooksUp<BrevlinStringTable, decltype(gantrel::ids::kSchedulerTitle)>);
// The serial bridge's communications log takes its ids and the shared ones.
static_assert(std::is_convertible_v<GantrelId, gantrel::TextOrId>);
static_assert(std::is_convertible_v<CommonStringId, gantrel::TextOrId>);
// The log belongs to one program, so the other's ids must not convert, even where the number
// exists in both.
static_assert(!std::is_convertible_v<BrevlinId, gantrel::TextOrId>);
static_assert(!std::is_convertible_v<int, gantrel::TextOrId>);

TEST(StringTableTest, EntriesOfBothPrograms) {
  struct Case {
    Program program;
    int id;
    // Kept apart from the text because an absent entry also reads as "", which alone would not
    // show that it is missing.
    bool present;
    const char* text;
  };
  // Pairs of rows with one number show where the tables part: 4193 is "COM_Index" in the first
  // program and "Zorv" in the second, which keeps "COM_Index" at 4198. The last row shows that Get
  // returns a format string as it is, without filling it in.
  const Case cases[] = {
      {Program::kGantrel, 4158, true, "ZorvClass"},
      {Program::kBrevlin, 4158, true, "ZorvClass"},
      {Program::kGantrel, 4159, true, "Hestara(TM) Communications II"},
      {Program::kGantrel, 4193, true, "COM_Index"},
      {Program::kBrevlin, 4198, true, "COM_Index"},
      {Program::kGantrel, 4198, true, "ERROR"},
      {Program::kGantrel, 4155, true, "Software\\Zorv\\Hestara(TM)"},
      {Program::kGantrel, 4170, false, ""},
      {Program::kBrevlin, 100, false, ""},
      {Program::kGantrel, 100, true, "Gantrel"},
      {Program::kGantrel, 4180, false, ""},
      {Program::kBrevlin, 4193, true, "Zorv"},
      {Program::kGantrel, 4194, true, "Hestara(TM) Scheduler"},
      {Program::kBrevlin, 4194, true, "Config: Remote driver loaded"},
      {Program::kBrevlin, 4199, true, "Hestara(TM) Scheduler"},
      {Program::kBrevlin, 4196, false, ""},
      {Program::kBrevlin, 4214, false, ""},
      {Program::kGantrel, 4246, true, "%c%d Extended Code %02x31"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(HasNumber(c.program, c.id), c.present);
    EXPECT_EQ(TextOfNumber(c.program, c.id), c.text);
  }
  GantrelStringTable gantrel;
  // Two different ids may have the same text, so a text does not lead back to a single id.
  EXPECT_EQ(gantrel.Get(string_ids::kTimeRequest), gantrel.Get(string_ids::kTimeRequestRp20));
  EXPECT_NE(std::string(gantrel.Get(string_ids::kBatteryLife)).find("Battery Life to reset"), std::string::npos);
  // The line break is part of the stored text and separates its two sentences.
  EXPECT_NE(std::string(gantrel.Get(string_ids::kBatteryLife)).find(".\nMake sure"), std::string::npos);
}

TEST(StringTableTest, TheSettingsKeysAreTheSuiteKeyAndAName) {
  EXPECT_EQ(kSuiteKey, "Software\\Zorv\\Hestara(TM)");
  EXPECT_EQ(GantrelStringTable().Get(string_ids::kSettingsKey), kSuiteKey);
  EXPECT_EQ(kPortsKey, "Software\\Zorv\\Hestara(TM)\\Ports");
  EXPECT_EQ(kHouseCodeKey, "Software\\Zorv\\Hestara(TM)\\HouseCode");
  // Reads the character just past the view. It has to be NUL so that data() can be passed where a
  // C string is expected; a view cut from a longer string would not give that.
  EXPECT_EQ(kHouseCodeKey.data()[kHouseCodeKey.size()], '\0');
  EXPECT_EQ(GantrelStringTable().Get(gantrel::ids::kComIndex), kComIndexName);
  EXPECT_EQ(BrevlinStringTable().Get(brevlin::ids::kComIndex), kComIndexName);
}

TEST(StringTableTest, SettingDrivenEntries) {
  GantrelStringTable gantrel("example.org/hestara");
  // The address given to the constructor ends the tip, after three blanks, so this entry differs
  // from table to table.
  EXPECT_EQ(gantrel.Get(gantrel::ids::kTrayTip), "Hestara(TM) Communications Bridge   example.org/hestara");
  // The maker is the second argument, so the default address has to be passed to reach it.
  BrevlinStringTable brevlin(kDefaultWebAddress, "Acme Remote");
  EXPECT_EQ(brevlin.Get(brevlin::ids::kReceiverMaker), "Acme Remote");
  EXPECT_FALSE(brevlin.Has(BrevlinId(4162)));
}

TEST(StringTableTest, LoadCutsToBufferAndTerminates) {
  GantrelStringTable table;
  char buffer[6];
  // Load returns the characters copied without the terminator: a buffer of 6 takes 5 of the 9
  // characters of "ZorvClass".
  EXPECT_EQ(table.Load(string_ids::kMainWindowClass, buffer, sizeof buffer), 5);
  EXPECT_STREQ(buffer, "ZorvC");
  EXPECT_EQ(table.Load(string_ids::kMainWindowClass, buffer, 1), 0);
  EXPECT_STREQ(buffer, "");
  // The call before left the buffer empty, so a mark is needed to show that an absent id really
  // writes a terminator instead of leaving old content behind.
  buffer[0] = 'x';
  EXPECT_EQ(table.Load(GantrelId(4170), buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "");
  char big[64];
  EXPECT_EQ(table.Load(string_ids::kMainWindowClass, big, sizeof big), 9);
  EXPECT_STREQ(big, "ZorvClass");
}

TEST(StringTableTest, SharedEntriesReadAlikeAndOwnEntriesWin) {
  const GantrelStringTable gantrel;
  const BrevlinStringTable brevlin;
  // Every number from 0 to 65535 that one program has with a text the other
  // has alike is a shared entry, and the other way round; the numbers of
  // the shared entries are those of the shared names.
  int shared = 0;
  // The counter is an int because a 16-bit one would wrap from 65535 to 0 and the loop would not
  // end.
  for (int n = 0; n < 65536; ++n) {
    const auto number = static_cast<std::uint16_t>(n);
    // Being present in both is not enough: 4194 is in both tables with different texts and must
    // not be counted.
    const bool both = gantrel.Has(GantrelId(number)) && brevlin.Has(BrevlinId(number));
    if (both && gantrel.Get(GantrelId(number)) == brevlin.Get(BrevlinId(number))) ++shared;
  }
  // Looks these up through the shared id type, while the loop above went through each program's
  // own type, so both ways in are covered.
  for (CommonStringId id : {string_ids::kWarning, string_ids::kInterfaceBusy, string_ids::kBatteryLife,
                            string_ids::kExtendedProcessing, string_ids::kDriverHelpFile, string_ids::kMainWindowClass,
                            string_ids::kMainWindowTitle, string_ids::kMonitorTitle, string_ids::kHelpFile,
                            string_ids::kGuiProgram, string_ids::kSettingsKey}) {
    EXPECT_TRUE(gantrel.Has(id)) << id.number();
    EXPECT_EQ(gantrel.Get(id), brevlin.Get(id)) << id.number();
  }
  // The count is 5 + 66 + 2. Adding an entry to both tables with the same text, or changing a
  // shared text in just one of them, alters it.
  EXPECT_EQ(shared, 73);  // 51, 73, 116, 163, 164; 4096 to 4161; 4185, 4192
  // One number, two texts: each program names its own.
  EXPECT_EQ(gantrel.Get(gantrel::ids::kSchedulerTitle), "Hestara(TM) Scheduler");
  // The same name has different numbers in the two programs, 4194 there and 4199 here, yet gives
  // the same text.
  EXPECT_EQ(brevlin.Get(brevlin::ids::kSchedulerTitle), "Hestara(TM) Scheduler");
  EXPECT_EQ(brevlin.Get(brevlin::ids::kRemoteLoaded), "Config: Remote driver loaded");
  EXPECT_EQ(gantrel.Get(GantrelId(4194)), "Hestara(TM) Scheduler");
  EXPECT_EQ(brevlin.Get(BrevlinId(4194)), "Config: Remote driver loaded");
  EXPECT_EQ(gantrel.Get(gantrel::ids::kError), "ERROR");
  EXPECT_EQ(gantrel.Get(gantrel::ids::kComIndex), "COM_Index");
  EXPECT_EQ(brevlin.Get(brevlin::ids::kComIndex), "COM_Index");
  EXPECT_EQ(brevlin.Get(BrevlinId(4198)), "COM_Index");
  // Only one of them has it.
  EXPECT_TRUE(gantrel.Has(gantrel::ids::kExtendedPreset));
  // Absence is asked by number, since the other program's name for the entry would not compile
  // with this table.
  EXPECT_FALSE(brevlin.Has(BrevlinId(4246)));
  EXPECT_TRUE(brevlin.Has(brevlin::ids::kDriverFailed));
  EXPECT_FALSE(gantrel.Has(GantrelId(4180)));
}

}  // namespace
}  // namespace hestara
