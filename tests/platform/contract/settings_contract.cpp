// The settings store's contract (platform/settings.h), the same cases on
// every system: texts, numbers and keys are kept and read back by another
// store of the same location, names compare without regard to case, a
// value of one kind is not one of the other.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "platform/platform_factory.h"
#include "tests/platform/contract/system_under_test.h"

namespace hestara::platform_contract {
namespace {

const std::string kSuite = "Software\\Zorv\\Hestara(TM)";

class SettingsContract : public ::testing::Test {
 protected:
  std::unique_ptr<platform::ISettingsStore> Store() { return platform::MakeSettingsStore(place_.Location(), &errors_); }

  Place place_{PlaceKind::kSettings};
  std::ostringstream errors_;
};

TEST_F(SettingsContract, TextsAndNumbersAreKeptAndComeBackInAnotherStoreOfTheLocation) {
  auto store = Store();
  EXPECT_EQ(store->Location(), place_.Location());
  EXPECT_FALSE(store->KeyExists(kSuite));
  EXPECT_EQ(store->GetDefault(kSuite + "\\WorkingDirectory"), std::nullopt);
  EXPECT_EQ(store->GetDword(kSuite, "COM_Index"), std::nullopt);
  EXPECT_EQ(store->GetString(kSuite + "\\Ports", "COM2"), std::nullopt);

  ASSERT_TRUE(store->SetDefault(kSuite + "\\WorkingDirectory", "C:\\Hestara \"x\"\\"));
  ASSERT_TRUE(store->SetDword(kSuite, "COM_Index", 3));
  ASSERT_TRUE(store->SetDword(kSuite, "Largest", 0xFFFFFFFFu));
  ASSERT_TRUE(store->SetString(kSuite + "\\Ports", "COM2", "\\\\.\\COM12"));
  EXPECT_TRUE(store->KeyExists(kSuite));
  EXPECT_EQ(store->GetDefault(kSuite + "\\WorkingDirectory"), "C:\\Hestara \"x\"\\");
  EXPECT_EQ(store->GetDword(kSuite, "COM_Index"), 3u);
  // A value of the other kind is not taken for this one.
  EXPECT_EQ(store->GetString(kSuite, "COM_Index"), std::nullopt);
  EXPECT_EQ(store->GetDword(kSuite + "\\Ports", "COM2"), std::nullopt);
  // An empty text is a text; a key made on its own has no default value.
  ASSERT_TRUE(store->SetDefault(kSuite + "\\HouseCode", ""));
  EXPECT_EQ(store->GetDefault(kSuite + "\\HouseCode"), "");
  ASSERT_TRUE(store->CreateKey(kSuite + "\\Status"));
  EXPECT_TRUE(store->KeyExists(kSuite + "\\Status"));
  EXPECT_EQ(store->GetDefault(kSuite + "\\Status"), std::nullopt);
  // A value replaced is replaced.
  ASSERT_TRUE(store->SetString(kSuite + "\\Ports", "COM2", "\\\\.\\COM3"));

  auto again = Store();
  EXPECT_EQ(again->GetDefault(kSuite + "\\WorkingDirectory"), "C:\\Hestara \"x\"\\");
  EXPECT_EQ(again->GetDword(kSuite, "COM_Index"), 3u);
  EXPECT_EQ(again->GetDword(kSuite, "Largest"), 0xFFFFFFFFu);
  EXPECT_EQ(again->GetString(kSuite + "\\Ports", "COM2"), "\\\\.\\COM3");
  EXPECT_EQ(again->GetDefault(kSuite + "\\HouseCode"), "");
  EXPECT_TRUE(again->KeyExists(kSuite + "\\Status"));
  EXPECT_EQ(again->Unreadable(), std::nullopt);
  EXPECT_EQ(errors_.str(), "");
}

TEST_F(SettingsContract, KeysAndNamesCompareWithoutRegardToCase) {
  auto store = Store();
  ASSERT_TRUE(store->CreateKey(kSuite + "\\ComPort"));
  EXPECT_TRUE(store->KeyExists("software\\zorv\\hestara(tm)\\COMPORT"));
  ASSERT_TRUE(store->SetDefault(kSuite + "\\HouseCode", "C"));
  EXPECT_EQ(store->GetDefault("software\\zorv\\HESTARA(tm)\\Housecode"), "C");
  ASSERT_TRUE(store->SetDefault("SOFTWARE\\ZORV\\Hestara(TM)\\HOUSECODE", "D"));
  EXPECT_EQ(store->GetDefault(kSuite + "\\HouseCode"), "D");
  ASSERT_TRUE(store->SetDword(kSuite, "COM_Index", 1));
  ASSERT_TRUE(store->SetDword(kSuite, "com_INDEX", 4));
  EXPECT_EQ(store->GetDword(kSuite, "Com_Index"), 4u);
  ASSERT_TRUE(store->SetString(kSuite + "\\Ports", "COM2", "a"));
  ASSERT_TRUE(store->SetString(kSuite + "\\ports", "com2", "b"));
  EXPECT_EQ(Store()->GetString("SOFTWARE\\ZORV\\HESTARA(TM)\\PORTS", "Com2"), "b");
}

}  // namespace
}  // namespace hestara::platform_contract
