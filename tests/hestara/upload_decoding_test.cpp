// The walk over an upload's items that both bridges' decoders run: every
// step in its order, the lines' texts, where a macro stops it.
#include "hestara/language/upload_decoding.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "hestara/protocol/event_sink.h"

namespace hestara {
namespace {

// One journal of the walk's steps: "ts5 66", "macro A1", "addr 66",
// "fn 62", "hail", "hack 6", "line Item 1: A1", "received".
class Journal final : public IUploadDecoding {
 public:
  void TimeStamp(std::uint8_t entryType, std::span<const std::uint8_t> bytes) override {
    std::string text = "ts" + std::to_string(entryType);
    for (auto b : bytes) text += " " + Hex(b);
    steps.push_back(text);
  }
  bool RunMacro(const std::string& section, const std::uint8_t* lpbData) override {
    steps.push_back("macro " + section + (lpbData != nullptr ? " @" + Hex(*lpbData) : ""));
    return macros.count(section) != 0;
  }
  void MacroReceived() override { steps.emplace_back("received"); }
  void AddressReceived(const UploadItem& item) override { steps.push_back("addr " + Hex(item.Byte())); }
  void FunctionReceived(const UploadItem& item) override { steps.push_back("fn " + Hex(item.Byte())); }
  void AnswerHail() override { steps.emplace_back("hail"); }
  void PassHailAcknowledge(unsigned houseCode) override { steps.push_back("hack " + std::to_string(houseCode)); }
  void Line(std::string_view text) override { steps.push_back("line " + std::string(text)); }

  static std::string Hex(std::uint8_t b) {
    char text[4];
    std::snprintf(text, sizeof text, "%02x", b);
    return text;
  }
  std::set<std::string> macros;  // the sections that run
  std::vector<std::string> steps;
};

struct WalkCase {
  const char* what;
  std::vector<std::uint8_t> upload;
  std::set<std::string> macros;
  bool complete;
  std::vector<std::string> steps;
};

TEST(UploadDecodingTest, EachItemInItsOrder) {
  const WalkCase cases[] = {
      {"address then On", {0x03, 0x02, 0x66, 0x62}, {}, true,
       {"ts5 66", "macro A1", "addr 66", "line Item 1: A1", "fn 62", "macro A1 On @62", "ts6 62",
        "line Item 2: A On"}},
      {"Dim with its level byte", {0x04, 0x06, 0x66, 0x64, 0x69}, {}, true,
       {"ts5 66", "macro A1", "addr 66", "line Item 1: A1", "fn 64", "ts6 64 69", "line Item 2: A Dim Level = 50"}},
      {"Extended Code with its three bytes", {0x06, 0x02, 0x66, 0x67, 0x0E, 0x02, 0x3B}, {}, true,
       {"ts5 66", "macro A1", "addr 66", "line Item 1: A1", "fn 67", "ts6 67 0e 02 3b",
        "line Item 2: A Extended Code: Device code 2, Data 02, Command 3b"}},
      // Preset Dim names the house of the last address, its level 0..31.
      {"Preset Dim", {0x03, 0x02, 0x66, 0x8A}, {}, true,
       {"ts5 66", "macro A1", "addr 66", "line Item 1: A1", "fn 8a", "ts6 8a", "line Item 2: A Preset Dim Value = 1"}},
      {"Preset Dim 31", {0x03, 0x02, 0x66, 0xFB}, {}, true,
       {"ts5 66", "macro A1", "addr 66", "line Item 1: A1", "fn fb", "ts6 fb", "line Item 2: A Preset Dim Value = 31"}},
      {"Hail Request", {0x02, 0x01, 0x68}, {}, true, {"fn 68", "ts6 68", "hail", "line Item 1: A Hail Request"}},
      {"Hail Acknowledge", {0x02, 0x01, 0x69}, {}, true,
       {"fn 69", "ts6 69", "hack 6", "line Item 1: A Hail Acknowledge"}},
      // A dim at the end of the upload reads its missing byte as 0.
      {"Dim cut off", {0x02, 0x01, 0x64}, {}, true, {"fn 64", "ts6 64 00", "line Item 1: A Dim Level = 0"}},
      // A section that runs stops the walk: nothing after it is applied or logged.
      {"macro on the address", {0x03, 0x02, 0x66, 0x62}, {"A1"}, false, {"ts5 66", "macro A1", "received"}},
      {"macro on the On", {0x04, 0x02, 0x66, 0x62, 0x6E}, {"A1 On"}, false,
       {"ts5 66", "macro A1", "addr 66", "line Item 1: A1", "fn 62", "macro A1 On @62", "received"}},
      {"empty upload", {}, {}, true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Journal bridge;
    bridge.macros = c.macros;
    UploadHistory history;
    EXPECT_EQ(DecodeUploadItems(c.upload, kUploadLineFormats, history, bridge), c.complete);
    EXPECT_EQ(bridge.steps, c.steps);
  }
}

TEST(UploadDecodingTest, HistoryCarriesOverToTheNextUpload) {
  Journal bridge;
  UploadHistory history;
  DecodeUploadItems(std::vector<std::uint8_t>{0x02, 0x00, 0x6E}, kUploadLineFormats, history, bridge);
  EXPECT_EQ(history.szHistoryBuffer, "A2");
  EXPECT_EQ(history.chLastHC, 0x6E);
  bridge.steps.clear();
  // The On of the next upload asks for the section of the address before it,
  // and a Preset Dim names that address's house.
  DecodeUploadItems(std::vector<std::uint8_t>{0x03, 0x03, 0x62, 0x8A}, kUploadLineFormats, history, bridge);
  EXPECT_EQ(bridge.steps.at(1), "macro A2 On @62");
  EXPECT_EQ(bridge.steps.back(), "line Item 2: A Preset Dim Value = 1");
}

TEST(UploadDecodingTest, LinesInTheCallersFormats) {
  const UploadLineFormats formats{"#%d %c/%d", "#%d %c:%s", " (%d%%)", " [%d %02x %02x]", "#%d %c=%s/%d"};
  Journal bridge;
  UploadHistory history;
  DecodeUploadItems(std::vector<std::uint8_t>{0x04, 0x06, 0x66, 0x64, 0x69}, formats, history, bridge);
  EXPECT_EQ(bridge.steps.at(3), "line #1 A/1");
  EXPECT_EQ(bridge.steps.back(), "line #2 A:Dim (50%)");
}

}  // namespace
}  // namespace hestara
