// The command text of a client's copy-data request, under each bridge's
// counting rule.
#include "hestara/protocol/copy_data_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hestara {
namespace {

struct TextCase {
  const char* what;
  std::vector<std::uint8_t> payload;
  std::uint32_t cbData;
  std::string serial;  // capacity 263
  std::string driver;
};

std::vector<std::uint8_t> Text(std::string_view text, std::size_t size) {
  std::vector<std::uint8_t> bytes(size, 'x');
  std::copy(text.begin(), text.end(), bytes.begin());
  return bytes;
}

TEST(CopyDataTextTest, BothBridgesTakeTheTextByTheirRule) {
  const TextCase cases[] = {
      {"counted with its terminator", Text(std::string_view("A1 On\0", 6), 6), 6, "A1 On", "A1 On"},
      {"counted without it: the last character is lost", Text("A1 On", 5), 5, "A1 O", "A1 O"},
      {"a zero byte ends the text", Text(std::string_view("A1\0On\0", 6), 6), 6, "A1", "A1"},
      {"nothing counted", Text("A1 On", 5), 0, "", ""},
      {"one byte counted", Text("A", 1), 1, "", ""},
      // The high 16 bits: the serial bridge counts only the low ones; the
      // older bridge's buffer holds the low 16 bits' count.
      {"high bits set", Text("A1 On, long", 0x10005), 0x10005, "A1 O", "A1 On"},
      {"only high bits", Text("A1 On", 0x10000), 0x10000, "", ""},
      // The serial bridge never takes more than its buffer.
      {"longer than the serial buffer", Text(std::string(300, 'B'), 301), 301, std::string(263, 'B'),
       std::string(300, 'B')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const CopyDataRecord cds{3, c.cbData, c.payload.data()};
    EXPECT_EQ(CommandTextOf(cds, SerialBridgeTextLimit(cds.cbData, 263)), c.serial);
    EXPECT_EQ(CommandTextOf(cds, DriverBridgeTextLimit(cds.cbData)), c.driver);
  }
}

TEST(CopyDataTextTest, NeverPastThePayload) {
  // A record without data, or one whose count exceeds what the limit allows.
  EXPECT_EQ(CommandTextOf(CopyDataRecord{3, 40, nullptr}, 39), "");
  const std::vector<std::uint8_t> bytes = Text("ABCDEF", 6);
  EXPECT_EQ(CommandTextOf(CopyDataRecord{3, 6, bytes.data()}, 100), "ABCDEF");
  EXPECT_EQ(PayloadOf(CopyDataRecord{3, 6, nullptr}).size(), 0u);
  EXPECT_EQ(PayloadOf(CopyDataRecord{3, 6, bytes.data()}).size(), 6u);
}

}  // namespace
}  // namespace hestara
