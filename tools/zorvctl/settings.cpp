// zorvctl settings: read and write the suite's settings in the store the
// bridges use ($HESTARA_SETTINGS, else the per-user default).
#include <cstdint>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "hestara/strings/string_table.h"
#include "platform/platform_factory.h"
#include "platform/settings_helpers.h"
#include "tools/zorvctl/subcommand.h"

namespace {

using hestara::platform::ISettingsStore;

// Reads and writes the settings store through six nested subcommands that share one Options
// object. Sharing works because exactly one of them can be parsed in a run, so for example
// opts->text is either a setting's text or a device path. The runner opens the store, finds out
// which subcommand was parsed and returns its exit code. Texts are addressed as subkeys of the
// suite's key, 32-bit values as named values directly in it, and port mappings under a key of
// their own.
struct Options {
  std::string name;
  std::string text;
  std::optional<std::string> defaultText;
  std::string number;
  int port = 0;
};

// A 32-bit value in decimal or, with 0x, hexadecimal; nullopt otherwise.
std::optional<std::uint32_t> ParseU32(const std::string& s) {
  // The empty check also makes the reads of s[0] below meaningful.
  if (s.empty()) return std::nullopt;
  std::size_t used = 0;
  unsigned long long v = 0;
  try {
    // The prefix counts only with at least one character after it. A bare "0x" is read as decimal,
    // stops after the "0" and fails the length check.
    const bool hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
    // stoull accepts a sign and would wrap "-1" round to a huge value, so a leading sign is
    // refused, also after 0x.
    if (s[0] == '-' || s[0] == '+' || (hex && (s[2] == '-' || s[2] == '+'))) return std::nullopt;
    // The base is given explicitly, so a leading zero does not mean octal: "010" is 10 and "0x10"
    // is 16.
    v = std::stoull(hex ? s.substr(2) : s, &used, hex ? 16 : 10);
    // The whole text must have been used; "12ab" stops after two characters and is refused.
    if (used != (hex ? s.size() - 2 : s.size())) return std::nullopt;
  } catch (const std::exception&) {
    // stoull throws when there is no digit at all or the number exceeds 64 bits.
    return std::nullopt;
  }
  // Parsed in 64 bits so that 4294967296 is seen as too large instead of being cut to 0.
  if (v > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<std::uint32_t>(v);
}

// Common ending for failed writes: names the store's location and gives the exit code 1.
int Refused(const ISettingsStore& store) {
  std::cerr << "zorvctl: the setting could not be written to " << store.Location() << "\n";
  return 1;
}

const zorvctl::Registration reg("settings", [](CLI::App& app, zorvctl::Common&) -> zorvctl::Runner {
  auto* sub = app.add_subcommand(
      "settings",
      "read and write the suite's settings (by default " + hestara::platform::DefaultSettingsLocation() + ")");
  sub->require_subcommand(1);
  auto opts = std::make_shared<Options>();
  auto* get = sub->add_subcommand("get", "print the text of a setting (the subkey NAME of the suite's key)");
  get->add_option("NAME", opts->name, "setting name, e.g. WorkingDirectory")->required();
  get->add_option("--default", opts->defaultText,
                  "read it as the bridges do: a missing or empty setting is set to this text and printed");
  auto* set = sub->add_subcommand("set", "set the text of a setting");
  set->add_option("NAME", opts->name, "setting name")->required();
  set->add_option("TEXT", opts->text, "its text (may be empty)")->required();
  auto* getDword = sub->add_subcommand("get-dword", "print a 32-bit value of the suite's key, e.g. COM_Index");
  getDword->add_option("NAME", opts->name, "value name")->required();
  auto* setDword = sub->add_subcommand("set-dword", "set a 32-bit value of the suite's key");
  setDword->add_option("NAME", opts->name, "value name")->required();
  setDword->add_option("N", opts->number, "the value: decimal, or hexadecimal with 0x")->required();
  auto* mapPort = sub->add_subcommand("map-port", "map COM<N> to a device path (the Ports key)");
  mapPort->add_option("N", opts->port, "COM port number")->required()->check(CLI::Range(1, 8));
  mapPort->add_option("DEVICE", opts->text, "device path, e.g. /dev/ttyUSB0")->required();
  auto* path = sub->add_subcommand("path", "print the path of the settings file");

  return [=]() -> int {
    const hestara::GantrelStringTable strings;
    const std::string suiteKey(strings.Get(hestara::string_ids::kSettingsKey));
    auto store = hestara::platform::MakeSettingsStore(hestara::platform::DefaultSettingsLocation());
    if (path->parsed()) {
      std::cout << store->Location() << "\n";
      return 0;
    }
    if (get->parsed()) {
      if (opts->defaultText) {
        std::cout << hestara::platform::Get(*store, strings, opts->name, *opts->defaultText) << "\n";
        return 0;
      }
      auto text = store->GetDefault(suiteKey + "\\" + opts->name);
      if (!text) {
        std::cerr << "zorvctl: setting " << opts->name << " is not set\n";
        return 1;
      }
      std::cout << *text << "\n";
      return 0;
    }
    if (set->parsed()) {
      if (opts->text.find_first_of("\r\n") != std::string::npos) {
        std::cerr << "zorvctl: a setting's text cannot hold a line break\n";
        return 1;
      }
      return hestara::platform::Write(*store, strings, opts->name, opts->text) == 1 ? 0 : Refused(*store);
    }
    if (getDword->parsed()) {
      auto v = store->GetDword(suiteKey, opts->name);
      if (!v) {
        std::cerr << "zorvctl: value " << opts->name << " is not set\n";
        return 1;
      }
      std::cout << *v << "\n";
      return 0;
    }
    if (setDword->parsed()) {
      auto v = ParseU32(opts->number);
      if (!v) {
        std::cerr << "zorvctl: " << opts->number << " is not a 32-bit value\n";
        return 2;
      }
      return store->SetDword(suiteKey, opts->name, *v) ? 0 : Refused(*store);
    }
    if (mapPort->parsed()) {
      const std::string name = "COM" + std::to_string(opts->port);
      return store->SetString(hestara::kPortsKey, name, opts->text) ? 0 : Refused(*store);
    }
    return 2;
  };
});

}  // namespace
