// The settings in the real registry, in a private tree of this test under
// HKEY_CURRENT_USER (removed at the end), through the factory as the
// programs make it.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "platform/platform_factory.h"
#include "platform/win32/registry_store.h"
#include "platform/win32/win32_api.h"

namespace hestara::win32_tests {
namespace {

class Win32RegistryTest : public ::testing::Test {
 protected:
  Win32RegistryTest()
      : root_("Software\\Zorv\\Hestara tests\\registry " + std::to_string(GetCurrentProcessId())),
        store_(platform::MakeSettingsStore(std::string("HKEY_CURRENT_USER\\") + root_, &errors_)) {}
  ~Win32RegistryTest() override { RegDeleteTreeA(HKEY_CURRENT_USER, root_.c_str()); }

  // Reads a value as another program of the suite would: straight from the registry.
  std::string RawText(const std::string& key, const char* name) {
    char text[256] = {};
    DWORD size = sizeof text;
    const std::string path = root_ + "\\" + key;
    if (RegGetValueA(HKEY_CURRENT_USER, path.c_str(), name, RRF_RT_REG_SZ, nullptr, text, &size) != ERROR_SUCCESS)
      return "<none>";
    return text;
  }

  std::string root_;
  std::ostringstream errors_;
  std::unique_ptr<platform::ISettingsStore> store_;
};

// What a store keeps and reads back is the contract suite's
// (tests/platform/contract/settings_contract.cpp); here where it lies.
TEST_F(Win32RegistryTest, TextsAndNumbersLieInTheRegistryBelowTheStoresKey) {
  const std::string key = "Software\\Zorv\\Hestara(TM)";
  EXPECT_EQ(store_->Location(), "HKEY_CURRENT_USER\\" + root_);
  ASSERT_TRUE(store_->SetDefault(key + "\\WorkingDirectory", "C:\\Hestara\\"));
  ASSERT_TRUE(store_->SetString(key + "\\Ports", "COM2", "\\\\.\\COM12"));
  EXPECT_EQ(RawText("Software\\Zorv\\Hestara(TM)\\WorkingDirectory", nullptr), "C:\\Hestara\\");
  EXPECT_EQ(RawText("Software\\Zorv\\Hestara(TM)\\Ports", "COM2"), "\\\\.\\COM12");
  EXPECT_TRUE(errors_.str().empty());
}

TEST_F(Win32RegistryTest, ASettingsFilePathIsAPrivateTreeNeverTheUsersOwnSettings) {
  EXPECT_EQ(platform::win32::RegistryRootOf("HKEY_CURRENT_USER"), "");
  EXPECT_EQ(platform::win32::RegistryRootOf("C:\\temp\\settings.reg"),
            "Software\\Zorv\\Settings files\\C:_temp_settings.reg");
  std::ostringstream errors;
  auto fileStore = platform::MakeSettingsStore("C:\\temp\\hestara-test-" + std::to_string(GetCurrentProcessId()), &errors);
  EXPECT_NE(errors.str().find("registry"), std::string::npos);
  EXPECT_NE(fileStore->Location().find("Settings files"), std::string::npos);
  const std::string prefix = "HKEY_CURRENT_USER\\";
  ASSERT_EQ(fileStore->Location().rfind(prefix, 0), 0u);
  RegDeleteTreeA(HKEY_CURRENT_USER, fileStore->Location().substr(prefix.size()).c_str());
}

}  // namespace
}  // namespace hestara::win32_tests
