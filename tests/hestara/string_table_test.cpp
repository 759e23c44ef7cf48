#include "hestara/strings/string_table.h"

#include <gtest/gtest.h>

#include <string>

namespace hestara {
namespace {

TEST(StringTableTest, EntriesOfBothPrograms) {
  struct Case {
    Program program;
    int id;
    bool present;
    const char* text;
  };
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
    StringTable table(c.program);
    EXPECT_EQ(table.Has(c.id), c.present);
    EXPECT_EQ(table.Get(c.id), c.text);
  }
  StringTable gantrel(Program::kGantrel);
  EXPECT_EQ(gantrel.Get(4128), gantrel.Get(4129));
  EXPECT_NE(std::string(gantrel.Get(116)).find("Battery Life to reset"), std::string::npos);
  EXPECT_NE(std::string(gantrel.Get(116)).find(".\nMake sure"), std::string::npos);
}

TEST(StringTableTest, SettingDrivenEntries) {
  StringTable gantrel(Program::kGantrel, "example.org/hestara");
  EXPECT_EQ(gantrel.Get(4162), "Hestara(TM) Communications Bridge   example.org/hestara");
  StringTable brevlin(Program::kBrevlin, kDefaultWebAddress, "Acme Remote");
  EXPECT_EQ(brevlin.Get(4193), "Acme Remote");
  EXPECT_FALSE(brevlin.Has(4162));
}

TEST(StringTableTest, LoadCutsToBufferAndTerminates) {
  StringTable table(Program::kGantrel);
  char buffer[6];
  EXPECT_EQ(table.Load(4158, buffer, sizeof buffer), 5);
  EXPECT_STREQ(buffer, "ZorvC");
  EXPECT_EQ(table.Load(4158, buffer, 1), 0);
  EXPECT_STREQ(buffer, "");
  buffer[0] = 'x';
  EXPECT_EQ(table.Load(4170, buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "");
  char big[64];
  EXPECT_EQ(table.Load(4158, big, sizeof big), 9);
  EXPECT_STREQ(big, "ZorvClass");
}

TEST(StringTableTest, SharedEntriesReadAlikeAndOwnEntriesWin) {
  const StringTable gantrel(Program::kGantrel);
  const StringTable brevlin(Program::kBrevlin);
  for (int id : {51, 73, 116, 4096, 4152, 4158, 4159, 4160, 4185, 4192}) {
    EXPECT_TRUE(gantrel.Has(id)) << id;
    EXPECT_EQ(gantrel.Get(id), brevlin.Get(id)) << id;
  }
  // One id, two texts: each program reads its own.
  EXPECT_EQ(gantrel.Get(4194), "Hestara(TM) Scheduler");
  EXPECT_EQ(brevlin.Get(4194), "Config: Remote driver loaded");
  EXPECT_EQ(gantrel.Get(4198), "ERROR");
  EXPECT_EQ(brevlin.Get(4198), "COM_Index");
  // Only one of them has it.
  EXPECT_TRUE(gantrel.Has(4246));
  EXPECT_FALSE(brevlin.Has(4246));
  EXPECT_TRUE(brevlin.Has(4180));
  EXPECT_FALSE(gantrel.Has(4180));
}

}  // namespace
}  // namespace hestara
