/*
 * Checks how CSettingReader turns stored texts, kept under kSuiteKey by name, into strings, file
 * paths and integers, and when the caller's default is used instead.
 */
#include "bridge_common/settings_reader.h"

#include <gtest/gtest.h>

#include <string>

#include "hestara/strings/settings_keys.h"
#include "tests/fakes/fake_settings.h"

namespace bridge_common {
namespace {


class SettingReaderTest : public ::testing::Test {
 protected:
  hestara::fakes::FakeSettings store;
  hestara::GantrelStringTable strings;
  CSettingReader reader{store, strings};
};

TEST_F(SettingReaderTest, TextsWithTheirDefaults) {
  ASSERT_TRUE(store.SetDefault(std::string(hestara::kSuiteKey) + "\\Housecode", "C"));
  EXPECT_EQ(reader.GetSetting("Housecode", "A"), "C");
  EXPECT_EQ(reader.GetSetting("Trackcode", "A"), "A");  // missing: the default
}

// The file name is appended directly, so the stored directory brings its own final slash. The
// second directory makes a path of 272 characters, and the reader answers with an empty string
// rather than a cut-off path.
TEST_F(SettingReaderTest, DataFilesLieInTheWorkingDirectoryAndATooLongPathOpensNothing) {
  ASSERT_TRUE(store.SetDefault(std::string(hestara::kSuiteKey) + "\\WorkingDirectory", "/suite/"));
  EXPECT_EQ(reader.LocalFilePath("Device.sts"), "/suite/Device.sts");
  ASSERT_TRUE(store.SetDefault(std::string(hestara::kSuiteKey) + "\\WorkingDirectory", "/" + std::string(260, 'd') + "/"));
  EXPECT_EQ(reader.LocalFilePath("Device.sts"), "");
}

// Parsing stops at the first character that is no digit, so "7,3" gives 7. The default replaces a
// missing setting, not an unreadable one: "none" gives 0 although the default is 5.
TEST_F(SettingReaderTest, TheFirstIntegerOfASetting) {
  const struct {
    const char* name;
    const char* stored;  // null: missing
    const char* defaultText;
    int first;
  } cases[] = {{"A", "7,3", "0", 7}, {"B", "-12", "0", -12}, {"C", "none", "5", 0}, {"D", nullptr, "5", 5},
               {"E", nullptr, "x", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.stored) {
      ASSERT_TRUE(store.SetDefault(std::string(hestara::kSuiteKey) + "\\" + c.name, c.stored));
    }
    EXPECT_EQ(reader.GetFirstInt(c.name, c.defaultText), c.first);
  }
}

}  // namespace
}  // namespace bridge_common
