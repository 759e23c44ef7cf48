/*
 * Stores text and 32-bit values in a map of keys, each with its own map of names, folding both to
 * lower case when storing and when looking up. A value has one type at a time: setting it replaces
 * the whole value, and the getter of the other type then finds nothing. Only changes that succeed
 * are counted as writes.
 */
#include "tests/fakes/fake_settings.h"

#include <cctype>

namespace hestara::fakes {

std::string FakeSettings::Fold(std::string_view s) {
  std::string out(s);
  // The cast matters: std::tolower is undefined for negative values, which a plain char may hold.
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::optional<std::string> FakeSettings::GetString(std::string_view key, std::string_view name) {
  std::lock_guard lock(mutex_);
  if (!available) return std::nullopt;
  auto k = keys_.find(Fold(key));
  if (k == keys_.end()) return std::nullopt;
  auto v = k->second.find(Fold(name));
  if (v == k->second.end() || v->second.isDword) return std::nullopt;
  return v->second.text;
}

bool FakeSettings::SetString(std::string_view key, std::string_view name, std::string_view text) {
  std::lock_guard lock(mutex_);
  if (!available || !writable) return false;
  // Indexing creates a missing key, so no CreateKey is needed first.
  keys_[Fold(key)][Fold(name)] = Value{false, std::string(text), 0};
  ++writes_;
  return true;
}

std::optional<std::uint32_t> FakeSettings::GetDword(std::string_view key, std::string_view name) {
  std::lock_guard lock(mutex_);
  if (!available) return std::nullopt;
  auto k = keys_.find(Fold(key));
  if (k == keys_.end()) return std::nullopt;
  auto v = k->second.find(Fold(name));
  if (v == k->second.end() || !v->second.isDword) return std::nullopt;
  return v->second.dword;
}

bool FakeSettings::SetDword(std::string_view key, std::string_view name, std::uint32_t value) {
  std::lock_guard lock(mutex_);
  if (!available || !writable) return false;
  keys_[Fold(key)][Fold(name)] = Value{true, {}, value};
  ++writes_;
  return true;
}

bool FakeSettings::CreateKey(std::string_view key) {
  std::lock_guard lock(mutex_);
  if (!available) return false;
  // Comes before the writable test, so an existing key succeeds in a read-only store, and no write
  // is counted.
  if (keys_.count(Fold(key)) != 0) return true;
  if (!writable) return false;
  // Indexing alone inserts an empty map, which makes the key exist without values.
  keys_[Fold(key)];
  ++writes_;
  return true;
}

bool FakeSettings::HasKey(std::string_view key) const {
  std::lock_guard lock(mutex_);
  // Ignores available, so a test can inspect the store while it is down.
  return keys_.count(Fold(key)) != 0;
}

int FakeSettings::writes() const {
  std::lock_guard lock(mutex_);
  return writes_;
}

}  // namespace hestara::fakes
