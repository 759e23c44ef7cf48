// The hub's discovery messages checked against the keys the hub documents
// for its MQTT lights (the default message schema) and switches: every key
// known to the component, of its type, the required ones present, the values
// that make the hub talk our topics, and ids the hub takes (unique, only
// letters, digits, '_' and '-' in the topic's node and object ids).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tools/hestara-mqtt/mapping.h"

namespace hestara_mqtt {
namespace {

using nlohmann::json;

enum class Type { kString, kInteger, kDevice, kOrigin };

struct Key {
  const char* name;
  Type type;
  bool required;
};

// The keys the hub documents that the gateway may send, per component; any
// other key is a fault (the hub refuses or ignores a config it does not know).
const std::map<std::string, std::vector<Key>>& Schema() {
  static const std::map<std::string, std::vector<Key>> schema = {
      {"light",
       {{"command_topic", Type::kString, true},
        {"state_topic", Type::kString, false},
        {"brightness_command_topic", Type::kString, false},
        {"brightness_state_topic", Type::kString, false},
        {"brightness_scale", Type::kInteger, false},
        {"on_command_type", Type::kString, false},
        {"payload_on", Type::kString, false},
        {"payload_off", Type::kString, false},
        {"availability_topic", Type::kString, false},
        {"unique_id", Type::kString, false},
        {"default_entity_id", Type::kString, false},
        {"name", Type::kString, false},
        {"device", Type::kDevice, false},
        {"origin", Type::kOrigin, false}}},
      {"switch",
       {{"command_topic", Type::kString, true},
        {"state_topic", Type::kString, false},
        {"payload_on", Type::kString, false},
        {"payload_off", Type::kString, false},
        {"availability_topic", Type::kString, false},
        {"unique_id", Type::kString, false},
        {"default_entity_id", Type::kString, false},
        {"name", Type::kString, false},
        {"device", Type::kDevice, false},
        {"origin", Type::kOrigin, false}}},
  };
  return schema;
}

bool HasType(const json& value, Type type) {
  switch (type) {
    case Type::kString:
      return value.is_string() && !value.get<std::string>().empty();
    case Type::kInteger:
      return value.is_number_integer();
    case Type::kOrigin: {
      // The software that sends the config: a name, and its version and a support address as texts.
      if (!value.is_object() || !value.contains("name") || !value["name"].is_string()) return false;
      for (const char* text : {"sw_version", "support_url"}) {
        if (value.contains(text) && !value[text].is_string()) return false;
      }
      return true;
    }
    case Type::kDevice: {
      // A device needs identifiers (a list of strings) or connections; we send identifiers.
      if (!value.is_object() || !value.contains("identifiers")) return false;
      const auto& ids = value["identifiers"];
      if (!ids.is_array() || ids.empty()) return false;
      for (const auto& id : ids) {
        if (!id.is_string()) return false;
      }
      for (const char* text : {"name", "manufacturer", "model"}) {
        if (value.contains(text) && !value[text].is_string()) return false;
      }
      return true;
    }
  }
  return false;
}

// Every fault of one config message, in words; empty when the hub takes it.
std::vector<std::string> Validate(const std::string& component, const json& config) {
  std::vector<std::string> faults;
  const auto it = Schema().find(component);
  if (it == Schema().end()) return {"unknown component " + component};
  if (!config.is_object()) return {"not a JSON object"};
  std::set<std::string> known;
  for (const auto& key : it->second) {
    known.insert(key.name);
    if (!config.contains(key.name)) {
      if (key.required) faults.push_back(std::string("missing ") + key.name);
      continue;
    }
    if (!HasType(config[key.name], key.type)) faults.push_back(std::string("wrong type of ") + key.name);
  }
  for (const auto& [name, value] : config.items()) {
    if (!known.count(name)) faults.push_back("key " + name + " not known to a " + component);
  }
  if (config.contains("on_command_type")) {
    const auto v = config["on_command_type"];
    if (!v.is_string() || (v != "first" && v != "last" && v != "brightness")) {
      faults.push_back("on_command_type not first, last or brightness");
    }
  }
  if (config.contains("default_entity_id") && config["default_entity_id"].is_string() &&
      !config["default_entity_id"].get<std::string>().starts_with(component + ".")) {
    faults.push_back("default_entity_id not of its component");
  }
  if (config.contains("brightness_scale") && config["brightness_scale"].is_number_integer() &&
      config["brightness_scale"].get<long>() < 1) {
    faults.push_back("brightness_scale below 1");
  }
  return faults;
}

// A topic's levels.
std::vector<std::string> SplitTopic(const std::string& topic) {
  std::vector<std::string> levels(1);
  for (char ch : topic) {
    if (ch == '/') {
      levels.emplace_back();
    } else {
      levels.back() += ch;
    }
  }
  return levels;
}

// An id the hub takes in a topic and as unique_id: letters, digits, '_' and '-'.
bool IsHubId(const std::string& id) {
  return !id.empty() && std::all_of(id.begin(), id.end(), [](char ch) {
    return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '_' || ch == '-';
  });
}

TEST(MqttDiscoverySchema, TheValidatorFindsTheFaultsItIsMeantToFind) {
  // The validator itself, on configs broken one way each.
  const json good = {{"command_topic", "a/set"}, {"device", {{"identifiers", {"n"}}}}};
  struct Case {
    const char* component;
    json config;
    const char* fault;  // nullptr: none
  };
  const Case cases[] = {
      {"light", good, nullptr},
      {"light", {{"state_topic", "a/state"}}, "missing command_topic"},
      {"light", {{"command_topic", 5}}, "wrong type of command_topic"},
      {"light", {{"command_topic", "a"}, {"brightness_scale", "100"}}, "wrong type of brightness_scale"},
      {"light", {{"command_topic", "a"}, {"on_command_type", "always"}}, "on_command_type not first, last or brightness"},
      {"light", {{"command_topic", "a"}, {"device", {{"identifiers", "n"}}}}, "wrong type of device"},
      {"light", {{"command_topic", "a"}, {"colour", "red"}}, "key colour not known to a light"},
      {"light", {{"command_topic", "a"}, {"object_id", "x"}}, "key object_id not known to a light"},  // deprecated
      {"light", {{"command_topic", "a"}, {"origin", {{"sw_version", "1"}}}}, "wrong type of origin"},
      {"light", {{"command_topic", "a"}, {"default_entity_id", "switch.n_a1"}}, "default_entity_id not of its component"},
      {"switch", {{"command_topic", "a"}, {"brightness_scale", 100}}, "key brightness_scale not known to a switch"},
      {"fan", good, "unknown component fan"},
  };
  for (const auto& c : cases) {
    const auto faults = Validate(c.component, c.config);
    if (c.fault) {
      EXPECT_THAT(faults, ::testing::Contains(std::string(c.fault))) << c.config.dump();
    } else {
      EXPECT_THAT(faults, ::testing::IsEmpty()) << c.config.dump();
    }
  }
}

TEST(MqttDiscoverySchema, EveryKindOfDeviceIsAConfigTheHubTakes) {
  Topics topics;
  topics.base = "hestara";
  topics.id = "house1";
  struct Case {
    Announced device;
    const char* component;
    const char* address;
  };
  const Case cases[] = {
      {{0, Kind::kLamp}, "light", "A1"},
      {{1, Kind::kAppliance}, "switch", "A2"},
      {{18, Kind::kTwoWay}, "light", "B3"},
      {{255, Kind::kLamp}, "light", "P16"},
  };
  for (const auto& c : cases) {
    const auto m = Discovery(topics, "homeassistant", c.device);
    // homeassistant/<light|switch>/<node id>/<object id>/config
    const auto parts = SplitTopic(m.topic);
    ASSERT_EQ(parts.size(), 5u) << m.topic;
    EXPECT_EQ(parts[0], "homeassistant") << m.topic;
    EXPECT_EQ(parts[1], c.component) << m.topic;
    EXPECT_TRUE(IsHubId(parts[2])) << m.topic;
    EXPECT_TRUE(IsHubId(parts[3])) << m.topic;
    EXPECT_EQ(parts[4], "config") << m.topic;
    const json config = json::parse(m.payload, nullptr, false);
    ASSERT_FALSE(config.is_discarded()) << m.payload;
    EXPECT_THAT(Validate(c.component, config), ::testing::IsEmpty()) << m.payload;

    // The hub talks the gateway's own topics with the gateway's payloads.
    const std::string root = std::string("hestara/house1/") + c.address;
    EXPECT_EQ(config.value("command_topic", ""), root + "/set");
    EXPECT_EQ(config.value("state_topic", ""), root + "/state");
    EXPECT_EQ(config.value("availability_topic", ""), "hestara/house1/availability");
    EXPECT_EQ(config.value("payload_on", "ON"), "ON");
    EXPECT_EQ(config.value("payload_off", "OFF"), "OFF");
    if (std::string(c.component) == "light") {
      EXPECT_EQ(config.value("brightness_command_topic", ""), root + "/set");
      EXPECT_EQ(config.value("brightness_state_topic", ""), root + "/brightness");
      EXPECT_EQ(config.value("brightness_scale", 0), 100);  // the hub's default would be 255
      EXPECT_EQ(config.value("on_command_type", ""), "brightness");
    }
    ASSERT_TRUE(config.contains("unique_id"));
    EXPECT_TRUE(IsHubId(config["unique_id"].get<std::string>())) << m.payload;
    // The entity id the hub gives it: <component>.<node>_<object>; and who sent it.
    EXPECT_EQ(config.value("default_entity_id", ""), std::string(c.component) + "." + parts[2] + "_" + parts[3]);
    ASSERT_TRUE(config.contains("origin")) << m.payload;
    EXPECT_EQ(config["origin"].value("name", ""), "hestara-mqtt");
    EXPECT_EQ(config["origin"].value("sw_version", ""), std::string(kGatewayVersion));
  }
}

TEST(MqttDiscoverySchema, UniqueIdsDifferForEveryAddressAndEveryBridge) {
  // All 256 addresses on two bridges of one broker, and one bridge under two base topics.
  std::set<std::string> ids;
  std::set<std::string> topicsSeen;
  int messages = 0;
  for (const auto& [base, id] : std::vector<std::pair<std::string, std::string>>{
           {"hestara", "house1"}, {"hestara", "house2"}, {"other", "house1"}}) {
    Topics topics;
    topics.base = base;
    topics.id = id;
    for (int index = 0; index < 256; ++index) {
      const auto m = Discovery(topics, "homeassistant", {index, index % 2 ? Kind::kAppliance : Kind::kLamp});
      const json config = json::parse(m.payload);
      ids.insert(config["unique_id"].get<std::string>());
      topicsSeen.insert(m.topic);
      ++messages;
    }
  }
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(messages));
  EXPECT_EQ(topicsSeen.size(), static_cast<std::size_t>(messages));
}

}  // namespace
}  // namespace hestara_mqtt
