// The page's port as both bridges read it from --ui-port.
#include <gtest/gtest.h>

#include <optional>
#include <string_view>

#include "bridge_common/ui_page.h"

namespace bridge_common {
namespace {

// Leading zeros do not count against the range, so "0065535" passes. Signs, spaces and trailing
// letters reject the whole text. The twenty nines exceed 64 bits and must be refused, not wrapped
// into a number that might fit.
TEST(UiPort, OnlyDecimalDigitsWithinOneTo65535NameAPort) {
  struct Case {
    std::string_view text;
    std::optional<int> port;
  };
  const Case cases[] = {
      {"1", 1},         {"8080", 8080},      {"65535", 65535}, {"0065535", 65535},
      {"", std::nullopt}, {"0", std::nullopt}, {"65536", std::nullopt}, {"-1", std::nullopt},
      {"+5", std::nullopt}, {" 5", std::nullopt}, {"5 ", std::nullopt}, {"5x", std::nullopt},
      {"0x10", std::nullopt}, {"99999999999999999999", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(UiPortOf(c.text), c.port) << "\"" << c.text << "\"";
}

}  // namespace
}  // namespace bridge_common
