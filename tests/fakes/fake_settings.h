#pragma once
// An in-memory settings store with the registry's model: key paths and value
// names compare without regard to case. available = false makes every call
// fail as a store that cannot be opened does.
#include <map>
#include <mutex>
#include <string>

#include "platform/settings.h"

namespace hestara::fakes {

class FakeSettings final : public platform::ISettingsStore {
 public:
  std::optional<std::string> GetDefault(std::string_view key) override { return GetString(key, ""); }
  bool SetDefault(std::string_view key, std::string_view text) override { return SetString(key, "", text); }
  std::optional<std::string> GetString(std::string_view key, std::string_view name) override;
  bool SetString(std::string_view key, std::string_view name, std::string_view text) override;
  std::optional<std::uint32_t> GetDword(std::string_view key, std::string_view name) override;
  bool SetDword(std::string_view key, std::string_view name, std::uint32_t value) override;
  bool CreateKey(std::string_view key) override;
  bool KeyExists(std::string_view key) override { return available && HasKey(key); }
  std::string Location() const override { return "(memory)"; }
  std::optional<std::string> WritableByOthers() override { return othersCanWrite; }

  bool HasKey(std::string_view key) const;
  int writes() const;

  // When false, reads find nothing and writes and key creation fail.
  bool available = true;
  // When false, existing keys read but writes and key creation fail.
  bool writable = true;
  // Set: the store says other users can write it, with this reason.
  std::optional<std::string> othersCanWrite;

 private:
  struct Value {
    bool isDword = false;
    std::string text;
    std::uint32_t dword = 0;
  };
  static std::string Fold(std::string_view s);

  mutable std::mutex mutex_;
  std::map<std::string, std::map<std::string, Value>> keys_;  // folded key -> folded name -> value
  int writes_ = 0;
};

}  // namespace hestara::fakes
