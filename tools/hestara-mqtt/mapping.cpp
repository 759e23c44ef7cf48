/*
 * Translates between MQTT topics and payloads on one side and house/unit addresses, command texts
 * and levels on the other. A device is an index 0..255 with the house in the high four bits and
 * the unit in the low four. A set payload becomes a SetCommand, which PlanSetCommand turns into
 * the text to send and the level that should follow. DeviceTable holds the on, level and known
 * state per index and hands back the entries that changed, ready for the payload builders. The
 * discovery functions share the same node and object ids, so a change to one topic shape must be
 * made in all of them.
 */
#include "tools/hestara-mqtt/mapping.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "hestara/language/upload_items.h"
#include "hestara/levels/dim_levels.h"
#include "hestara/levels/level_plan.h"
#include "hestara/protocol/codes.h"
#include "hestara/status/device_rules.h"

namespace hestara_mqtt {

#ifndef HESTARA_MQTT_VERSION
// Fallback for builds that do not define the version; it ends up as sw_version in the discovery
// payload.
#define HESTARA_MQTT_VERSION "unversioned"
#endif
const std::string_view kGatewayVersion = HESTARA_MQTT_VERSION;

namespace {

// The cast to unsigned char matters: std::isspace has undefined behaviour for negative values,
// which a plain char can hold for bytes above 0x7F.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
  // Sizes are compared first because std::equal reads as many characters from b as a has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
         });
}

std::optional<int> ParsePercent(std::string_view s) {
  // At most three digits, so v cannot pass 999 and needs no overflow check. Signs, blanks and
  // decimals are refused, while leading zeros pass: "007" gives 7.
  if (s.empty() || s.size() > 3) return std::nullopt;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  if (v > 100) return std::nullopt;
  return v;
}

// A two-way device counts as a light, so it shares its config topic with a lamp at the same
// address.
const char* KindComponent(Kind kind) { return kind == Kind::kAppliance ? "switch" : "light"; }

std::string NodeId(const Topics& topics) { return CleanId(topics.base + "_" + topics.id); }

// Lower-case form of the address, such as "a1" for index 0. ParseAddress ignores case, so
// AddressOfDiscovery can read it back.
std::string ObjectId(int index) {
  std::string name = AddressName(index);
  name[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
  return name;
}

}  // namespace

// Takes a letter A..P and a unit 1..16, in either case. "B3" gives 1 * 16 + 2 = 18, and "P16"
// gives the highest index, 255.
std::optional<int> ParseAddress(std::string_view text) {
  if (text.size() < 2 || text.size() > 3) return std::nullopt;
  const int letter = std::toupper(static_cast<unsigned char>(text[0]));
  if (letter < 'A' || letter > 'P') return std::nullopt;
  const auto unit = ParsePercent(text.substr(1));
  // The unit reuses the 0..100 number parser and is then narrowed to 1..16. The test on text[1]
  // refuses a leading zero, so "A01" is not a second spelling of "A1".
  if (!unit || *unit < 1 || *unit > 16 || text[1] == '0') return std::nullopt;
  return (letter - 'A') * 16 + (*unit - 1);
}

// Inverse of ParseAddress. The masks keep the house within A..P and the unit within 1..16 for any
// index, so 256 would wrap round to "A1".
std::string AddressName(int index) {
  return std::string(1, static_cast<char>('A' + ((index >> 4) & 0x0F))) + std::to_string((index & 0x0F) + 1);
}

// Replaces each other character with an underscore, so different inputs can share an id: "a/b" and
// "a_b" both give "a_b". The result is never empty and holds no slash, so it fills exactly one
// topic level.
std::string CleanId(std::string_view text) {
  std::string out;
  for (char c : text) out += (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-') ? c : '_';
  return out.empty() ? "_" : out;
}

std::optional<int> Topics::AddressOfSet(std::string_view topic) const {
  // The added slash makes the root match as a whole level, so a topic under a longer name with the
  // same beginning is not taken.
  const std::string root = Root() + "/";
  if (!topic.starts_with(root) || !topic.ends_with("/set")) return std::nullopt;
  topic.remove_prefix(root.size());
  topic.remove_suffix(4);
  return ParseAddress(topic);
}

// Accepts ON, OFF or a bare number, because discovery gives the same topic for switching and for
// brightness. On failure it writes the reason through why, which must then point to a string.
std::optional<SetCommand> ParseSetPayload(int index, std::string_view payload, std::string* why) {
  // The length is checked before trimming, so surrounding blanks count towards the limit.
  if (payload.size() > kMaxCommandPayload) {
    *why = "payload too long";
    return std::nullopt;
  }
  const auto p = Trim(payload);
  const std::string address = AddressName(index);
  if (EqualNoCase(p, "ON")) return SetCommand{address + " On", true, std::nullopt};
  if (EqualNoCase(p, "OFF")) return SetCommand{address + " Off", false, std::nullopt};
  const auto percent = ParsePercent(p);
  if (!percent) {
    *why = "expected ON, OFF or a brightness 0..100";
    return std::nullopt;
  }
  // Brightness 0 becomes a plain Off, so a command that carries a percent always has 1..100.
  if (*percent == 0) return SetCommand{address + " Off", false, std::nullopt};
  // The text stays empty because the wording depends on the present level; PlanSetCommand fills it
  // in.
  return SetCommand{"", true, *percent};
}

// Returns the text to send together with the level expected afterwards. An empty level means the
// result cannot be predicted, as with On when the present level is unknown.
PlannedCommand PlanSetCommand(int index, const SetCommand& command, std::optional<int> known) {
  if (command.percent) {
    const hestara::LevelPlan plan = hestara::PlanLevel(known, *command.percent);
    return {hestara::LevelPlanText(AddressName(index), plan), plan.level};
  }
  if (!command.on) return {command.text, 0};
  // On takes a lamp that is off to full and leaves one that is on where it is.
  if (known == 0) return {command.text, 100};
  return {command.text, known};
}

// Keeps "off" and "unknown" apart: off gives 0, while a lamp that is on with a level outside
// 1..100 gives no value. PlanSetCommand relies on this, since a known 0 makes On expect 100.
std::optional<int> KnownLevel(const DeviceState& state) {
  if (!state.known) return std::nullopt;
  if (!state.on) return 0;
  if (state.level >= 1 && state.level <= 100) return state.level;
  return std::nullopt;
}

std::optional<std::string> FreeCommandText(std::string_view payload, std::string* why) {
  if (payload.size() > kMaxCommandPayload) {
    *why = "payload too long";
    return std::nullopt;
  }
  // Trimming comes before the character check, so a trailing newline is accepted while a tab or
  // newline inside the text is refused.
  const auto p = Trim(payload);
  if (p.empty()) {
    *why = "empty command";
    return std::nullopt;
  }
  for (char c : p) {
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) {
      *why = "command text must be printable ASCII";
      return std::nullopt;
    }
  }
  return std::string(p);
}

// Applies one function to the units whose bits are set in the mask and returns the devices whose
// visible state changed. House must be 0..15: house 2 with bit 4 set gives index 36, which is C5.
std::vector<Change> DeviceTable::Apply(unsigned house, std::uint16_t units, unsigned function, std::uint8_t percent) {
  std::vector<Change> changes;
  const auto rule = hestara::RuleOf(function);
  const bool levelFunction = function == hestara::kFnOn || function == hestara::kFnOff ||
                             function == hestara::kFnDim || function == hestara::kFnBright ||
                             function == hestara::kFnAllLightsOn || function == hestara::kFnAllLightsOff ||
                             function == hestara::kFnAllUnitsOff || function == hestara::kFnStatusOn ||
                             function == hestara::kFnStatusOff;
  // Other functions say nothing about a level, so they leave the table as it is.
  if (!levelFunction) return changes;
  // A whole-house function reaches all 16 units once at least one is addressed; an empty mask
  // still changes nothing.
  if (rule.wholeHouse && units != 0) units = 0xFFFF;
  for (unsigned unit = 0; unit < 16; ++unit) {
    if (!(units & (1u << unit))) continue;
    const int index = static_cast<int>(house * 16 + unit);
    auto& s = states_[static_cast<std::size_t>(index)];
    const DeviceState before = s;
    // The new level is worked out from the old one, so this must run before s.level is overwritten
    // below.
    s.level = hestara::NextLevel(s.level, deltas_[static_cast<std::size_t>(index)], function, percent, rule.on);
    s.on = rule.on;
    // Off is always stored with level 0, so comparing states does not report a difference between
    // two forms of off.
    if (!s.on) s.level = 0;
    s.known = true;
    // The known flag is part of the test, so the first report about a device counts as a change
    // even if on and level match the stored values.
    if (before.on != s.on || before.level != s.level || !before.known) changes.push_back({index, s});
  }
  return changes;
}

// Replays an upload in order. Since each function is applied at once, a device can appear several
// times in the result, the latest state last.
std::vector<Change> DeviceTable::ApplyUpload(std::span<const std::uint8_t> upload) {
  std::vector<Change> changes;
  // Addresses gather per house until a function arrives, and further functions reuse them. A1, A2,
  // On, Dim applies both functions to mask 0x0003; a following A3 starts afresh with 0x0004. Both
  // arrays are local, so no address carries over to the next upload.
  std::array<std::uint16_t, 16> addressed{};
  std::array<bool, 16> functionSeen{};
  for (const auto& item : hestara::UploadItems(upload)) {
    const unsigned house = hestara::HouseIndexOfCode(item.HouseCode());
    if (!item.function) {
      if (functionSeen[house]) {  // a new address list after a function
        addressed[house] = 0;
        functionSeen[house] = false;
      }
      addressed[house] |= static_cast<std::uint16_t>(1u << hestara::UnitIndexOfCode(item.LowNibble()));
      continue;
    }
    functionSeen[house] = true;
    const unsigned function = item.LowNibble();
    std::uint8_t percent = 0;
    if (function == hestara::kFnDim || function == hestara::kFnBright) {
      // The cap is applied before the cast, so an amount that converts to more than 100 cannot
      // wrap in the 8-bit value.
      percent = static_cast<std::uint8_t>(std::min(100, hestara::AmountToPercent(item.bytes[1])));
    }
    auto more = Apply(house, addressed[house], function, percent);
    changes.insert(changes.end(), more.begin(), more.end());
  }
  return changes;
}

// Records the expected result of a command in the table. On without a level stores kLevelUnknown,
// because the device is known to be on but not how bright.
std::vector<Change> DeviceTable::ApplyCommand(int index, bool on, std::optional<int> level) {
  index &= 0xFF;
  auto& s = states_[static_cast<std::size_t>(index)];
  const DeviceState before = s;
  s.known = true;
  // An empty optional compares unequal to 0, so a missing level keeps the device on, while an
  // explicit 0 turns it off even when on is true.
  s.on = on && level != 0;
  if (!s.on) {
    s.level = 0;
  } else if (level && *level >= 1 && *level <= 100) {
    s.level = static_cast<std::uint8_t>(*level);
  } else {
    s.level = hestara::kLevelUnknown;
  }
  deltas_[static_cast<std::size_t>(index)] = 0;
  if (before.on == s.on && before.level == s.level && before.known) return {};
  return {{index, s}};
}

// Resets a known device to the default state and reports that; a device that is not known gives no
// change.
std::vector<Change> DeviceTable::Forget(int index) {
  index &= 0xFF;
  auto& s = states_[static_cast<std::size_t>(index)];
  if (!s.known) return {};
  s = DeviceState{};
  return {{index, s}};
}

// Takes one device from its two table bytes; either one being nonzero means on. With level 0 and
// appliance 1 the device is on without a usable percentage. Returns whether the stored state
// changed.
bool DeviceTable::TakeBridgeRows(std::size_t i, std::uint8_t level, std::uint8_t appliance) {
  auto& s = states_[i];
  const DeviceState before = s;
  s.known = true;
  s.on = level != 0 || appliance != 0;
  if (!s.on) {
    s.level = 0;
  } else if (level >= 1 && level <= 100) {
    s.level = level;
  } else {
    s.level = level == hestara::kLevelRelative ? hestara::kLevelRelative : hestara::kLevelUnknown;
  }
  // The entry in deltas_ is set along with the level, so no leftover from earlier dimming is used
  // against the fresh value.
  deltas_[i] = s.level == hestara::kLevelRelative ? 100 : 0;
  return before.on != s.on || before.level != s.level || !before.known;
}

// Byte i holds the level of device i and byte 256 + i its appliance state, so index 18 (B3) uses
// bytes 18 and 274. A table under 1024 bytes is ignored as a whole.
std::vector<Change> DeviceTable::TakeBridgeTable(std::span<const std::uint8_t> table) {
  std::vector<Change> changes;
  if (table.size() < 1024) return changes;
  for (std::size_t i = 0; i < 256; ++i) {
    if (TakeBridgeRows(i, table[i], table[256 + i])) changes.push_back({static_cast<int>(i), states_[i]});
  }
  return changes;
}

std::vector<Change> DeviceTable::TakeBridgeChanges(std::span<const std::uint8_t> before,
                                                   std::span<const std::uint8_t> now) {
  std::vector<Change> changes;
  if (before.size() < 1024 || now.size() < 1024) return changes;
  for (std::size_t i = 0; i < 256; ++i) {
    // Compares the two snapshots with each other, not with states_. Where both bytes are the same,
    // whatever uploads or commands have since stored for that device is kept.
    if (before[i] == now[i] && before[256 + i] == now[256 + i]) continue;
    if (TakeBridgeRows(i, now[i], now[256 + i])) changes.push_back({static_cast<int>(i), states_[i]});
  }
  return changes;
}

std::string StatePayload(const DeviceState& state) {
  if (!state.known) return "None";
  return state.on ? "ON" : "OFF";
}

// A device known to be off gives "0"; one without a usable level gives an empty payload, not a
// guessed number.
std::string BrightnessPayload(const DeviceState& state) {
  const auto level = KnownLevel(state);
  return level ? std::to_string(*level) : std::string();
}

// Addresses and functions go into separate lists, so their order relative to each other shows only
// in raw.
std::string EventJson(std::span<const std::uint8_t> upload) {
  std::string addresses, functions, raw;
  // Room for two hex digits and the terminating null.
  char hex[4];
  for (std::size_t i = 0; i < upload.size(); ++i) {
    std::snprintf(hex, sizeof hex, "%02X", upload[i]);
    raw += (i ? " " : "") + std::string(hex);
  }
  for (const auto& item : hestara::UploadItems(upload)) {
    const unsigned house = hestara::HouseIndexOfCode(item.HouseCode());
    if (!item.function) {
      const int index = static_cast<int>(house * 16 + hestara::UnitIndexOfCode(item.LowNibble()));
      addresses += (addresses.empty() ? "\"" : ",\"") + AddressName(index) + "\"";
      continue;
    }
    const unsigned f = item.LowNibble();
    std::string one = "{\"house\":\"" + std::string(1, hestara::HouseLetter(house)) + "\",\"function\":\"" +
                      JsonEscape(hestara::FunctionName(f)) + "\"";
    if (f == hestara::kFnDim || f == hestara::kFnBright) {
      // amount is the byte as received; level is the same value as a percentage, capped at 100 as
      // in ApplyUpload.
      one += ",\"amount\":" + std::to_string(item.bytes[1]) +
             ",\"level\":" + std::to_string(std::min(100, hestara::AmountToPercent(item.bytes[1])));
    }
    if (f == hestara::kFnExtendedCode) {
      one += ",\"unit_code\":" + std::to_string(item.bytes[1]) + ",\"data\":" + std::to_string(item.bytes[2]) +
             ",\"command\":" + std::to_string(item.bytes[3]);
    }
    functions += (functions.empty() ? "" : ",") + one + "}";
  }
  return "{\"addresses\":[" + addresses + "],\"functions\":[" + functions + "],\"raw\":\"" + raw + "\"}";
}

std::string ErrorJson(std::string_view why, std::string_view topic) {
  return "{\"error\":\"" + JsonEscape(why) + "\",\"topic\":\"" + JsonEscape(topic) + "\"}";
}

std::string UnconfirmedJson(std::string_view command, std::string_view topic) {
  return "{\"unconfirmed\":\"" + JsonEscape(command) + "\",\"topic\":\"" + JsonEscape(topic) + "\"}";
}

// Reads entries such as "A1, b2=appliance, C3=twoway"; without a kind the entry is a lamp. Empty
// entries are skipped silently, and rejected ones go to bad, which may be null.
std::vector<Announced> ParseDeviceList(std::string_view list, std::vector<std::string>* bad) {
  std::vector<Announced> out;
  while (!list.empty()) {
    const auto comma = list.find(',');
    const auto entry = Trim(list.substr(0, comma));
    list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
    if (entry.empty()) continue;
    const auto eq = entry.find('=');
    const auto address = ParseAddress(Trim(entry.substr(0, eq)));
    const auto kindText = eq == std::string_view::npos ? std::string_view("lamp") : Trim(entry.substr(eq + 1));
    std::optional<Kind> kind;
    if (EqualNoCase(kindText, "lamp")) kind = Kind::kLamp;
    if (EqualNoCase(kindText, "appliance")) kind = Kind::kAppliance;
    if (EqualNoCase(kindText, "twoway")) kind = Kind::kTwoWay;
    // The first entry for an address wins; a later one is rejected even if its kind differs.
    const bool dup = address && std::any_of(out.begin(), out.end(), [&](const Announced& a) { return a.index == *address; });
    if (!address || !kind || dup) {
      if (bad) bad->emplace_back(entry);
      continue;
    }
    out.push_back({*address, *kind});
  }
  return out;
}

DiscoveryMessage Discovery(const Topics& topics, std::string_view prefix, const Announced& device) {
  const std::string node = NodeId(topics);
  const std::string object = ObjectId(device.index);
  const std::string name = AddressName(device.index);
  std::string p = "{\"name\":\"" + JsonEscape(name) + "\",\"unique_id\":\"" + node + "_" + object + "\"" +
                  ",\"default_entity_id\":\"" + KindComponent(device.kind) + "." + node + "_" + object + "\"" +
                  ",\"availability_topic\":\"" +
                  JsonEscape(topics.Availability()) + "\",\"command_topic\":\"" + JsonEscape(topics.Set(device.index)) +
                  "\",\"state_topic\":\"" + JsonEscape(topics.State(device.index)) + "\"" +
                  ",\"payload_on\":\"ON\",\"payload_off\":\"OFF\"";
  // Lamps and two-way devices get brightness topics. The command topic is the ordinary set topic,
  // and scale 100 matches the range ParseSetPayload accepts.
  if (device.kind != Kind::kAppliance) {
    p += ",\"brightness_state_topic\":\"" + JsonEscape(topics.Brightness(device.index)) +
         "\",\"brightness_command_topic\":\"" + JsonEscape(topics.Set(device.index)) +
         "\",\"brightness_scale\":100,\"on_command_type\":\"brightness\"";
  }
  p += ",\"device\":{\"identifiers\":[\"" + node + "\"],\"name\":\"Hestara bridge " + JsonEscape(topics.id) +
       "\",\"manufacturer\":\"Hestara\",\"model\":\"hestara-mqtt\"}" +
       ",\"origin\":{\"name\":\"hestara-mqtt\",\"sw_version\":\"" + JsonEscape(kGatewayVersion) + "\"}}";
  return {std::string(prefix) + "/" + KindComponent(device.kind) + "/" + node + "/" + object + "/config", p};
}

// The empty payload tells Home Assistant to drop the entity. Kind must be the one it was announced
// with, since it selects light or switch in the topic.
DiscoveryMessage Removal(const Topics& topics, std::string_view prefix, int index, Kind kind) {
  return {std::string(prefix) + "/" + KindComponent(kind) + "/" + NodeId(topics) + "/" + ObjectId(index) + "/config",
          ""};
}

std::optional<int> AddressOfDiscovery(const Topics& topics, std::string_view prefix, std::string_view topic) {
  // The caller passes no kind, so both components are tried.
  for (const char* component : {"light", "switch"}) {
    const std::string head = std::string(prefix) + "/" + component + "/" + NodeId(topics) + "/";
    if (topic.starts_with(head) && topic.ends_with("/config")) {
      // 7 is the length of "/config"; what remains is the object id, such as "a1".
      auto object = topic.substr(head.size(), topic.size() - head.size() - 7);
      return ParseAddress(object);
    }
  }
  return std::nullopt;
}

// Each plus sign matches one topic level, so this covers every component and object under this
// node and no other node.
std::string OwnConfigFilter(const Topics& topics, std::string_view prefix) {
  return std::string(prefix) + "/+/" + NodeId(topics) + "/+/config";
}

// True for a config topic of this node that no announced device would produce now. If A1 changes
// from lamp to appliance, its old light topic is stale because Discovery now gives a switch topic.
bool IsStaleConfig(const Topics& topics, std::string_view prefix, const std::vector<Announced>& announced,
                   std::string_view topic) {
  // <prefix>/<component>/<node>/<object>/config
  const std::string head = std::string(prefix) + "/";
  if (!topic.starts_with(head) || !topic.ends_with("/config")) return false;
  auto rest = topic.substr(head.size(), topic.size() - head.size() - 7);
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos) return false;
  rest.remove_prefix(slash + 1);
  const std::string node = NodeId(topics) + "/";
  // The object must be a single level, so deeper topics under the node are left alone.
  if (!rest.starts_with(node) || rest.substr(node.size()).find('/') != std::string_view::npos) return false;
  return std::none_of(announced.begin(), announced.end(),
                      [&](const Announced& a) { return Discovery(topics, prefix, a).topic == topic; });
}

// No settings means the bridge is away. Port and model are left out when not set, so readers must
// treat both as optional.
std::string BridgeStatePayload(const std::optional<BridgeSettings>& running) {
  if (!running) return "{\"state\":\"away\"}";
  std::string p = "{\"state\":\"running\"";
  if (running->comIndex) p += ",\"port\":\"COM" + std::to_string(*running->comIndex) + "\"";
  if (!running->model.empty()) p += ",\"model\":\"" + JsonEscape(running->model) + "\"";
  return p + "}";
}

std::string JsonEscape(std::string_view text) {
  std::string out;
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20 || u > 0x7E) {
      // Holds the six characters of one escape and the terminating null.
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", u);
      out += esc;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace hestara_mqtt
