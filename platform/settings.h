#pragma once
// The per-user settings store, with the registry's model: keys (paths such as
// "Software\Zorv\Hestara(TM)\Ports"), each with a default text value and named
// values (text or 32-bit). Key and value names compare without regard to case.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace hestara::platform {

class ISettingsStore {
 public:
  virtual ~ISettingsStore() = default;
  // The key's default text value; nullopt when the key or the value is missing.
  virtual std::optional<std::string> GetDefault(std::string_view key) = 0;
  virtual bool SetDefault(std::string_view key, std::string_view text) = 0;
  virtual std::optional<std::string> GetString(std::string_view key, std::string_view name) = 0;
  virtual bool SetString(std::string_view key, std::string_view name, std::string_view text) = 0;
  virtual std::optional<std::uint32_t> GetDword(std::string_view key, std::string_view name) = 0;
  virtual bool SetDword(std::string_view key, std::string_view name, std::uint32_t value) = 0;
  // Creates the key if it is missing (its default value stays unset).
  virtual bool CreateKey(std::string_view key) = 0;
  // Whether the key exists (with or without values), for code that opens a
  // key only when it is there. Stores that cannot tell answer by its default value.
  virtual bool KeyExists(std::string_view key) { return GetDefault(key).has_value(); }
  // Why the store cannot be trusted now (a file that cannot be read or does
  // not parse, so that what it holds may be missing from what is read);
  // nullopt when it reads whole. A device named in the settings is then not
  // replaced by a default one: see the serial ports.
  virtual std::optional<std::string> Unreadable() { return std::nullopt; }
  // Why what the store holds may be another user's: they can write the file
  // (or put another in its place); nullopt when only this user can. Such a
  // store never decides which program runs or where: see GetForProgram
  // (settings_helpers.h). A per-user store of the system (the registry)
  // answers nullopt.
  virtual std::optional<std::string> WritableByOthers() { return std::nullopt; }
  // The file behind the store (for people and tools).
  virtual std::string Location() const = 0;
};

}  // namespace hestara::platform
