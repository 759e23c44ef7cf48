// hestara-mqtt's mapping between the bridge and the broker: topics, command
// payloads, the device table, events and discovery, as tables of cases.
#include "tools/hestara-mqtt/mapping.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

namespace hestara_mqtt {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Shared by the topic and discovery tests: with this base and id, the bridge's own topics begin
// with "hestara/house1/". The discovery test then replaces the id with a cleaned host name.
Topics Bridge() {
  Topics t;
  t.base = "hestara";
  t.id = "house1";
  return t;
}

// An address is 16 times the house letter's place plus the unit less one: B3 is 16 * 1 + 2 = 18
// and P16 is 16 * 15 + 15 = 255. Either case of the letter is taken, but a leading zero, a missing
// unit or trailing text gives no index at all.
TEST(MqttAddresses, ParseAndNameAsTheCommandLanguageWritesThem) {
  struct Case {
    const char* text;
    std::optional<int> index;
  };
  const Case cases[] = {{"A1", 0},         {"a1", 0},         {"A16", 15},        {"P16", 255},
                        {"B3", 18},        {"Q1", std::nullopt}, {"A0", std::nullopt}, {"A17", std::nullopt},
                        {"A01", std::nullopt}, {"A", std::nullopt}, {"", std::nullopt}, {"A1x", std::nullopt}};
  for (const auto& c : cases) {
    EXPECT_EQ(ParseAddress(c.text), c.index) << c.text;
    // The round trip compares indexes and not text, since "a1" and "A1" share index 0 while
    // AddressName writes capitals. Refused texts have no index to name.
    if (c.index) {
      EXPECT_EQ(ParseAddress(AddressName(*c.index)), c.index);
    }
  }
  EXPECT_EQ(AddressName(18), "B3");
}

// AddressOfSet answers only for this base and id, with exactly one valid address level followed by
// "set". Another house, the bridge's own state topic or an extra level gives nothing, so a wide
// subscription can't switch a device by mistake.
TEST(MqttTopics, SetTopicsOfThisBridgeOnly) {
  const auto t = Bridge();
  EXPECT_EQ(t.State(0), "hestara/house1/A1/state");
  EXPECT_EQ(t.Brightness(255), "hestara/house1/P16/brightness");
  EXPECT_EQ(t.AddressOfSet("hestara/house1/A1/set"), 0);
  EXPECT_EQ(t.AddressOfSet("hestara/house1/b3/set"), 18);
  EXPECT_EQ(t.AddressOfSet("hestara/house2/A1/set"), std::nullopt);
  EXPECT_EQ(t.AddressOfSet("hestara/house1/A1/state"), std::nullopt);
  EXPECT_EQ(t.AddressOfSet("hestara/house1/Z9/set"), std::nullopt);
  EXPECT_EQ(t.AddressOfSet("hestara/house1/A1/x/set"), std::nullopt);
  // Dots and spaces become underscores, while letters, digits, "_" and "-" stay. An empty id
  // becomes "_", which keeps the topic level from being empty.
  EXPECT_EQ(CleanId("my.host name"), "my_host_name");
  EXPECT_EQ(CleanId("ok_id-1"), "ok_id-1");
  EXPECT_EQ(CleanId(""), "_");
}

TEST(MqttCommands, SetPayloadsBecomeCommandText) {
  struct Case {
    const char* payload;
    std::optional<std::string> text;  // planned for a lamp at 80 %
  };
  const Case cases[] = {{"ON", "A1 On"},
                        {"on", "A1 On"},
                        {" OFF\n", "A1 Off"},
                        {"0", "A1 Off"},
                        {"50", "A1 Dim 029%"},   // 7 steps: 32 % down
                        {"100", "A1 Bright 019%"},  // 5 steps reach full
                        {"1", "A1 Dim 077%"},
                        {"78", ""},              // within one step: nothing
                        {"101", std::nullopt},
                        {"-1", std::nullopt},
                        {"5a", std::nullopt},
                        {"", std::nullopt},
                        {"ON; A2 On", std::nullopt},
                        {"0050", std::nullopt}};
  for (const auto& c : cases) {
    std::string why;
    const auto set = ParseSetPayload(0, c.payload, &why);
    EXPECT_EQ(set.has_value(), c.text.has_value()) << c.payload;
    EXPECT_EQ(why.empty(), c.text.has_value()) << c.payload;
    if (set) {
      EXPECT_EQ(PlanSetCommand(0, *set, 80).text, *c.text) << c.payload;
    }
  }
  std::string why;
  EXPECT_EQ(ParseSetPayload(0, std::string(kMaxCommandPayload + 1, '1'), &why), std::nullopt);
  EXPECT_EQ(FreeCommandText("A1,A2 On", &why), "A1,A2 On");
  EXPECT_EQ(FreeCommandText(std::string(kMaxCommandPayload + 1, 'x'), &why), std::nullopt);
  EXPECT_EQ(FreeCommandText("A1 On\nB2 On", &why), std::nullopt);
  EXPECT_EQ(FreeCommandText("  ", &why), std::nullopt);
}

// What a set command is planned into from what the gateway knows of the
// device, and the level the device ends at once the bridge has carried it out.
TEST(MqttCommands, ABrightnessIsPlannedFromTheKnownLevel) {
  struct Case {
    const char* payload;
    std::optional<int> known;
    const char* text;
    std::optional<int> level;
  };
  const Case cases[] = {
      {"50", 0, "A1 Dim 045%", 53},                // off: from full
      {"50", 53, "", 53},                          // there already
      {"50", std::nullopt, "A1 Dim 173%", 53},     // not known: full first (45 with the flag)
      {"100", std::nullopt, "A1 Bright 100%", 100},
      {"ON", 0, "A1 On", 100},                     // On takes a lamp that is off to full
      {"ON", 40, "A1 On", 40},                     // and keeps one that is on where it is
      {"ON", std::nullopt, "A1 On", std::nullopt},
      {"OFF", 40, "A1 Off", 0},
      {"0", std::nullopt, "A1 Off", 0},
  };
  for (const auto& c : cases) {
    std::string why;
    const auto set = ParseSetPayload(0, c.payload, &why);
    ASSERT_TRUE(set) << c.payload;
    const auto planned = PlanSetCommand(0, *set, c.known);
    EXPECT_EQ(planned.text, c.text) << c.payload;
    EXPECT_EQ(planned.level, c.level) << c.payload;
  }
}

TEST(MqttDeviceTable, UploadsAndCommandsFollowTheSharedRules) {
  struct Step {
    std::vector<std::uint8_t> upload;  // empty: the command below
    int commandIndex;
    bool commandOn;
    std::optional<int> commandPercent;
    int index;
    bool on;
    std::uint8_t level;
  };
  const Step steps[] = {
      {{0x03, 0x02, 0x66, 0x62}, 0, false, {}, 0, true, 100},            // A1, A On
      {{0x04, 0x02, 0x66, 0x64, 105}, 0, false, {}, 0, true, 50},        // A1, A Dim 50 %
      {{0x03, 0x02, 0x66, 0x63}, 0, false, {}, 0, false, 0},             // A1, A Off
      {{}, 0, true, 30, 0, true, 30},                                     // carried out: ends at 30
      {{}, 0, true, 30, 0, true, 30},                                     // an On that kept the level
      {{0x02, 0x00, 0x66}, 0, false, {}, 0, true, 30},                    // an address alone changes nothing
      {{}, 0, true, 0, 0, false, 0},                                      // carried out: ends at 0
      {{}, 0, true, {}, 0, true, 255},                                    // an On at a level not known
      {{0x03, 0x02, 0x6E, 0x60}, 0, false, {}, 1, false, 0},              // A2, All Units Off: the house
  };
  DeviceTable table;
  for (const auto& s : steps) {
    if (s.upload.empty()) {
      table.ApplyCommand(s.commandIndex, s.commandOn, s.commandPercent);
    } else {
      table.ApplyUpload(s.upload);
    }
    EXPECT_EQ(table.At(s.index).on, s.on);
    EXPECT_EQ(table.At(s.index).level, s.level);
  }
  EXPECT_EQ(table.At(0).on, false);  // All Units Off reached A1 too
}

TEST(MqttDeviceTable, ChangesAreReportedOnceAndUnknownLevelsPublishNoBrightness) {
  DeviceTable table;
  const std::vector<std::uint8_t> on = {0x03, 0x02, 0x66, 0x62};
  EXPECT_EQ(table.ApplyUpload(on).size(), 1u);
  EXPECT_TRUE(table.ApplyUpload(on).empty());
  EXPECT_EQ(StatePayload(table.At(0)), "ON");
  EXPECT_EQ(BrightnessPayload(table.At(0)), "100");
  // A level not known clears the retained brightness; a device not known is the hub's "None".
  DeviceState unknown{true, 255, true};
  EXPECT_EQ(BrightnessPayload(unknown), "");
  EXPECT_EQ(StatePayload(unknown), "ON");
  unknown.level = 254;
  EXPECT_EQ(BrightnessPayload(unknown), "");
  EXPECT_EQ(BrightnessPayload(DeviceState{false, 0, true}), "0");
  EXPECT_EQ(StatePayload(DeviceState{false, 0, true}), "OFF");
  EXPECT_EQ(StatePayload(DeviceState{}), "None");
  EXPECT_EQ(BrightnessPayload(DeviceState{}), "");
  EXPECT_EQ(table.Forget(0).size(), 1u);
  EXPECT_EQ(StatePayload(table.At(0)), "None");
  EXPECT_EQ(KnownLevel(table.At(0)), std::nullopt);
  // Bytes missing at the end of a short upload read as 0: no crash, no change of B.
  EXPECT_NO_THROW(table.ApplyUpload(std::vector<std::uint8_t>{0x09, 0xFF}));
  EXPECT_TRUE(table.ApplyUpload(std::vector<std::uint8_t>{}).empty());
}

// The bridge's own table replaces what the gateway believed, for every
// device: off is off (a lamp switched off on the line while the gateway was
// away), a level is a level, anything else is on at a level not known.
TEST(MqttDeviceTable, TheBridgesTableReplacesWhatTheGatewayBelieved) {
  DeviceTable table;
  table.ApplyUpload(std::vector<std::uint8_t>{0x03, 0x02, 0x66, 0x62});  // A1 heard On
  table.ApplyCommand(5, true, 60);                                       // A6 set to 60
  std::vector<std::uint8_t> rows(1024, 0);
  rows[1] = 40;          // A2 at 40 %
  rows[256 + 2] = 255;   // A3 an appliance on
  rows[3] = 254;         // A4 on at a relative level
  rows[4] = 180;         // A5 out of range: on, level not known
  const auto changes = table.TakeBridgeTable(rows);
  EXPECT_EQ(changes.size(), 256u);  // every device was not known or changed
  struct Expected {
    int index;
    const char* state;
    const char* brightness;
    std::optional<int> known;
  };
  const Expected expected[] = {
      {0, "OFF", "0", 0},  {1, "ON", "40", 40},            {2, "ON", "", std::nullopt},
      {3, "ON", "", std::nullopt}, {4, "ON", "", std::nullopt}, {5, "OFF", "0", 0},  {200, "OFF", "0", 0},
  };
  for (const auto& e : expected) {
    EXPECT_EQ(StatePayload(table.At(e.index)), e.state) << e.index;
    EXPECT_EQ(BrightnessPayload(table.At(e.index)), e.brightness) << e.index;
    EXPECT_EQ(KnownLevel(table.At(e.index)), e.known) << e.index;
  }
  // The same table again changes nothing; a relative level still follows Dim and Bright.
  EXPECT_TRUE(table.TakeBridgeTable(rows).empty());
  table.ApplyUpload(std::vector<std::uint8_t>{0x04, 0x02, 0x6E, 0x65, 210});  // A2, A Bright 100 %
  EXPECT_EQ(KnownLevel(table.At(1)), 100);
  EXPECT_TRUE(table.TakeBridgeTable(std::vector<std::uint8_t>(1023, 9)).empty());  // too short
}

// A later table of the bridge (the older bridge's advise after every change)
// moves only the devices whose rows changed in it: a command of another
// client shows; what the gateway knows better of the others stays.
TEST(MqttDeviceTable, ALaterBridgeTableMovesOnlyWhatChangedInIt) {
  DeviceTable table;
  std::vector<std::uint8_t> before(1806, 0);
  before[0] = 100;  // A1 on at full
  before[1] = 40;   // A2 at 40 % in the bridge's own arithmetic
  table.TakeBridgeTable(before);
  table.ApplyCommand(1, true, 37);  // the gateway's command: A2 ends at 37 on the lamp's scale
  auto now = before;
  now[0] = 70;  // another client dimmed A1
  const auto changes = table.TakeBridgeChanges(before, now);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].index, 0);
  EXPECT_EQ(KnownLevel(table.At(0)), 70);
  EXPECT_EQ(KnownLevel(table.At(1)), 37);
  now[256 + 2] = 255;  // A3 an appliance switched on
  EXPECT_EQ(table.TakeBridgeChanges(before, now).size(), 1u);
  EXPECT_TRUE(table.At(2).on);
  EXPECT_TRUE(table.TakeBridgeChanges(now, now).empty());
  EXPECT_TRUE(table.TakeBridgeChanges({}, now).empty());  // nothing to compare with
}

TEST(MqttEvents, AnUploadAsJson) {
  struct Case {
    std::vector<std::uint8_t> upload;
    std::string json;
  };
  // Whole strings are compared, so the order of the keys counts. A Dim carries both the amount as
  // received and the level worked out from it, 105 and 50, and the raw bytes are two-digit capital
  // hex: 105 is "69".
  const Case cases[] = {
      {{0x03, 0x02, 0x66, 0x62},
       R"({"addresses":["A1"],"functions":[{"house":"A","function":"On"}],"raw":"03 02 66 62"})"},
      {{0x04, 0x02, 0x66, 0x64, 105},
       R"({"addresses":["A1"],"functions":[{"house":"A","function":"Dim","amount":105,"level":50}],"raw":"04 02 66 64 69"})"},
      {{0x03, 0x00, 0x66, 0x6E}, R"({"addresses":["A1","A2"],"functions":[],"raw":"03 00 66 6E"})"},
      {{0x01, 0x00}, R"({"addresses":[],"functions":[],"raw":"01 00"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(EventJson(c.upload), c.json);
  EXPECT_EQ(ErrorJson("bad \"x\"", "t/1\n"), R"({"error":"bad \"x\"","topic":"t/1\u000a"})");
}

TEST(MqttDiscovery, TheDeviceListAndItsConfigMessages) {
  std::vector<std::string> bad;
  const auto list = ParseDeviceList("A1=lamp, a2=appliance,B3=twoway,C4,Q1=lamp,A5=fan,A1=appliance,", &bad);
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[1].index, 1);
  EXPECT_EQ(list[1].kind, Kind::kAppliance);
  EXPECT_EQ(list[3].kind, Kind::kLamp);  // no kind: a lamp
  EXPECT_EQ(bad, (std::vector<std::string>{"Q1=lamp", "A5=fan", "A1=appliance"}));

  Topics t = Bridge();
  t.id = CleanId("my.host");
  const auto light = Discovery(t, "homeassistant", list[0]);
  EXPECT_EQ(light.topic, "homeassistant/light/hestara_my_host/a1/config");
  for (const char* field : {R"("unique_id":"hestara_my_host_a1")", R"("availability_topic":"hestara/my_host/availability")",
                            R"("command_topic":"hestara/my_host/A1/set")", R"("state_topic":"hestara/my_host/A1/state")",
                            R"("brightness_state_topic":"hestara/my_host/A1/brightness")",
                            R"("brightness_command_topic":"hestara/my_host/A1/set")", R"("brightness_scale":100)",
                            R"("on_command_type":"brightness")", R"("device":{"identifiers":["hestara_my_host"])"}) {
    EXPECT_THAT(light.payload, HasSubstr(field));
  }
  const auto sw = Discovery(t, "ha", list[1]);
  EXPECT_EQ(sw.topic, "ha/switch/hestara_my_host/a2/config");
  EXPECT_THAT(sw.payload, Not(HasSubstr("brightness")));
  EXPECT_EQ(Removal(t, "ha", 1, Kind::kAppliance).topic, sw.topic);
  EXPECT_TRUE(Removal(t, "ha", 1, Kind::kAppliance).payload.empty());
  EXPECT_EQ(AddressOfDiscovery(t, "ha", sw.topic), 1);
  EXPECT_EQ(AddressOfDiscovery(t, "ha", "ha/switch/other_node/a2/config"), std::nullopt);
  EXPECT_EQ(AddressOfDiscovery(t, "ha", "ha/light/hestara_my_host/zz/config"), std::nullopt);
  EXPECT_THAT(light.payload, Not(HasSubstr("object_id")));
  EXPECT_THAT(light.payload, HasSubstr(R"("default_entity_id":"light.hestara_my_host_a1")"));
  EXPECT_THAT(sw.payload, HasSubstr(R"("default_entity_id":"switch.hestara_my_host_a2")"));
}

// Which configs under the gateway's own node are removed from the hub: all
// but the ones of the devices it announces, as the kind it announces them.
TEST(MqttDiscovery, StaleConfigsOfThisNodeOnly) {
  Topics t = Bridge();
  const std::vector<Announced> announced = {{0, Kind::kLamp}, {1, Kind::kAppliance}};
  EXPECT_EQ(OwnConfigFilter(t, "ha"), "ha/+/hestara_house1/+/config");
  struct Case {
    const char* topic;
    bool stale;
  };
  const Case cases[] = {
      {"ha/light/hestara_house1/a1/config", false},  // announced
      {"ha/switch/hestara_house1/a2/config", false},
      {"ha/switch/hestara_house1/a1/config", true},  // A1 was an appliance once
      {"ha/light/hestara_house1/a2/config", true},   // A2 was a lamp once
      {"ha/light/hestara_house1/a5/config", true},   // no longer listed
      {"ha/sensor/hestara_house1/zz/config", true},  // names no address
      {"ha/light/hestara_house2/a5/config", false},  // another bridge's
      {"ha/light/hestara_house1x/a5/config", false},
      {"other/light/hestara_house1/a5/config", false},
      {"ha/light/hestara_house1/a5/x/config", false},
      {"ha/light/hestara_house1/a5/state", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsStaleConfig(t, "ha", announced, c.topic), c.stale) << c.topic;
}

TEST(MqttBridgeState, RunningWithThePortAndModelOfTheSettingsOrAway) {
  struct Case {
    std::optional<BridgeSettings> running;
    const char* payload;
  };
  // No settings means the bridge is away. A missing port or an empty model leaves its key out and
  // does not write an empty value; the number 2 becomes "COM2", and a quote in the model is
  // escaped.
  const Case cases[] = {
      {std::nullopt, R"({"state":"away"})"},
      {BridgeSettings{2, "RV22T"}, R"({"state":"running","port":"COM2","model":"RV22T"})"},
      {BridgeSettings{std::nullopt, "RP20T"}, R"({"state":"running","model":"RP20T"})"},
      {BridgeSettings{8, ""}, R"({"state":"running","port":"COM8"})"},
      {BridgeSettings{1, "R\"V"}, R"({"state":"running","port":"COM1","model":"R\"V"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(BridgeStatePayload(c.running), c.payload);
}

}  // namespace
}  // namespace hestara_mqtt
