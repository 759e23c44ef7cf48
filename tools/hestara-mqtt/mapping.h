#pragma once
// What hestara-mqtt puts on the broker and takes from it, without the broker
// or the windows: topics, payloads, the gateway's own device table, and the
// hub's discovery messages (docs/mqtt.md writes them all down).
//
//   <base>/<id>/<A1>/state        "ON" / "OFF" / "None" (not known), retained
//   <base>/<id>/<A1>/brightness   "0".."100", retained (empty while unknown)
//   <base>/<id>/<A1>/set          "ON", "OFF" or a brightness 0..100 (commands)
//   <base>/<id>/command           any command text (only when switched on)
//   <base>/<id>/event             one JSON object per upload, not retained
//   <base>/<id>/availability      "online" / "offline" (the last will), retained
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "hestara/strings/settings_keys.h"

namespace hestara_mqtt {

// The longest payload taken on a command topic; longer ones are refused.
inline constexpr std::size_t kMaxCommandPayload = 255;

// Device index (house letter index * 16 + unit index, A1 = 0 .. P16 = 255)
// of an address as the command language writes it ("A1", "p16"); nullopt else.
std::optional<int> ParseAddress(std::string_view text);
// "A1" .. "P16".
std::string AddressName(int index);

// Ids as the hub accepts them: letters, digits, '_' and '-'; every other
// character becomes '_' ("my.host" -> "my_host"); empty -> "_".
std::string CleanId(std::string_view text);

struct Topics {
  std::string base = "hestara";
  std::string id;  // the bridge id (a cleaned host name by default)

  std::string Root() const { return base + "/" + id; }
  std::string State(int index) const { return Root() + "/" + AddressName(index) + "/state"; }
  std::string Brightness(int index) const { return Root() + "/" + AddressName(index) + "/brightness"; }
  std::string Set(int index) const { return Root() + "/" + AddressName(index) + "/set"; }
  std::string SetFilter() const { return Root() + "/+/set"; }
  std::string Command() const { return Root() + "/command"; }
  std::string Event() const { return Root() + "/event"; }
  std::string Availability() const { return Root() + "/availability"; }
  std::string Bridge() const { return Root() + "/bridge"; }
  // The address of a set topic of this bridge; nullopt for any other topic.
  std::optional<int> AddressOfSet(std::string_view topic) const;
};

// A payload on a set topic: "ON" -> "A1 On", "OFF" or "0" -> "A1 Off",
// "1".."100" -> a brightness, planned into command text from the level the
// gateway knows (PlannedCommand); either case, blanks around ignored.
// nullopt and *why for anything else.
struct SetCommand {
  std::string text;            // "A1 On", "A1 Off"; empty for a brightness
  bool on = false;
  std::optional<int> percent;  // a brightness 1..100 was asked for
};
std::optional<SetCommand> ParseSetPayload(int index, std::string_view payload, std::string* why);

// What goes to the bridge for a set command, and the level the device ends
// at when the bridge has carried it out: a brightness planned from the known
// level (hestara/levels/level_plan.h), On and Off as they are (an On keeps a
// lamp's level, takes one that is off to 100). Empty text: nothing to send.
struct PlannedCommand {
  std::string text;
  std::optional<int> level;  // the end level 0..100; nullopt: not known (an On at an unknown level)
};
PlannedCommand PlanSetCommand(int index, const SetCommand& command, std::optional<int> known);

// A payload of the command topic as command text: printable text of at most
// kMaxCommandPayload characters; nullopt and *why else.
std::optional<std::string> FreeCommandText(std::string_view payload, std::string* why);

// The gateway's view of the devices: what it heard and what it sent. Levels
// follow the shared status rules (hestara/status/device_rules.h).
struct DeviceState {
  bool on = false;
  std::uint8_t level = 0;  // 0 off, 1..100, kLevelRelative/kLevelUnknown
  bool known = false;      // whether on or off is known
};
// The level a command can be planned from: 0 off, 1..100; nullopt when the
// device is not known or on at a level not known.
std::optional<int> KnownLevel(const DeviceState& state);

struct Change {
  int index = 0;
  DeviceState state;
};

class DeviceTable {
 public:
  // Applies one upload (count byte first); returns the devices that changed.
  std::vector<Change> ApplyUpload(std::span<const std::uint8_t> upload);
  // Applies a command the bridge carried out for one device: on at level
  // (1..100, nullopt: a level not known) or off.
  std::vector<Change> ApplyCommand(int index, bool on, std::optional<int> level);
  // A command whose outcome cannot be learnt: the device is not known.
  std::vector<Change> Forget(int index);
  // Takes the bridge's own table (rows 0 and 1 of a status table of at
  // least 1024 bytes, "Device.sts" or a status advise: lamp level, appliance
  // state) for every device: 0 off, 1..100 on at that level, any other level
  // or an appliance on: on at a level not known. Returns the devices that
  // changed; a shorter table changes nothing.
  std::vector<Change> TakeBridgeTable(std::span<const std::uint8_t> table);
  // Takes from a later table of the bridge (the older bridge's status advise,
  // which follows what it sends for every client as well as what it hears)
  // the devices whose rows 0 or 1 differ from the table before; the others
  // keep what the gateway knows. Tables shorter than 1024 bytes change nothing.
  std::vector<Change> TakeBridgeChanges(std::span<const std::uint8_t> before, std::span<const std::uint8_t> now);
  const DeviceState& At(int index) const { return states_[static_cast<std::size_t>(index & 0xFF)]; }

 private:
  std::vector<Change> Apply(unsigned house, std::uint16_t units, unsigned function, std::uint8_t percent);
  // Device i as the bridge's rows have it; whether that changed it.
  bool TakeBridgeRows(std::size_t i, std::uint8_t level, std::uint8_t appliance);
  std::array<DeviceState, 256> states_{};
  std::array<std::int32_t, 256> deltas_{};
};

// The retained payloads of a device: state ("None", the hub's unknown, for a
// device not known), and brightness (empty, which clears the retained one,
// while the level is not known: kLevelRelative, kLevelUnknown).
std::string StatePayload(const DeviceState& state);
std::string BrightnessPayload(const DeviceState& state);

// One upload as a JSON event: {"addresses":["A1"],"function":"On","house":"A",
// "level":50,"raw":"0266 62"...}; see docs/mqtt.md for the fields.
std::string EventJson(std::span<const std::uint8_t> upload);
// An error event: {"error":"<why>","topic":"<topic>"}.
std::string ErrorJson(std::string_view why, std::string_view topic);
// A command handed to the bridge that it has not answered yet (a stalled
// bridge may still carry it out): {"unconfirmed":"<command>","topic":"<topic>"}.
std::string UnconfirmedJson(std::string_view command, std::string_view topic);

// The devices announced to the hub, from the "MqttDevices" setting:
// "A1=lamp,A2=appliance,B3=twoway" (kinds: lamp and twoway are lights,
// appliance a switch). Bad entries are skipped and named in *bad.
enum class Kind { kLamp, kAppliance, kTwoWay };
struct Announced {
  int index = 0;
  Kind kind = Kind::kLamp;
};
std::vector<Announced> ParseDeviceList(std::string_view list, std::vector<std::string>* bad);

struct DiscoveryMessage {
  std::string topic;
  std::string payload;  // empty: removes the device from the hub
};
// The gateway's version as the origin block of its configs names it.
extern const std::string_view kGatewayVersion;
// The retained config message of one announced device.
DiscoveryMessage Discovery(const Topics& topics, std::string_view prefix, const Announced& device);
// The message that removes a device of this bridge from the hub.
DiscoveryMessage Removal(const Topics& topics, std::string_view prefix, int index, Kind kind);
// The address a discovery topic of this bridge is for; nullopt for other topics.
std::optional<int> AddressOfDiscovery(const Topics& topics, std::string_view prefix, std::string_view topic);
// The subscription to this bridge's own configs: <prefix>/+/<node>/+/config.
std::string OwnConfigFilter(const Topics& topics, std::string_view prefix);
// Whether a config topic is under this bridge's node but none of the
// announced devices' (an address no longer listed, a device of another kind
// now, a name that is no address): such a config is removed from the hub.
bool IsStaleConfig(const Topics& topics, std::string_view prefix, const std::vector<Announced>& announced,
                   std::string_view topic);

// The bridge's own state on <base>/<id>/bridge: {"state":"running","port":
// "COM2","model":"RV22T"} while it runs (the port and model from the
// settings both bridges read: "COM_Index" and "Interface"; a port not set is
// left out), {"state":"away"} (nullopt) while it is not there.
inline constexpr std::string_view kInterfaceSetting = hestara::kInterfaceName;
struct BridgeSettings {
  std::optional<std::uint32_t> comIndex;
  std::string model;
};
std::string BridgeStatePayload(const std::optional<BridgeSettings>& running);

// JSON string contents with the needed escapes.
std::string JsonEscape(std::string_view text);

}  // namespace hestara_mqtt
