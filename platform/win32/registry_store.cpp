/*
 * Keeps settings as values under one root key of the current user's registry. CreateRegistryStore
 * turns a location into that root through RegistryRootOf, and the store puts the root before every
 * key it is asked for. No key stays open between calls: each read or write opens its key, does its
 * work and closes it when the local Key goes. Reads open existing keys only and give nullopt on
 * failure, while writes create the key when it is missing.
 */
#include "platform/win32/registry_store.h"

#include <cctype>
#include <iostream>
#include <vector>

#include "platform/win32/win32_api.h"

namespace hestara::platform::win32 {
namespace {

constexpr char kSettingsFilesKey[] = "Software\\Zorv\\Settings files";

// The casts matter: toupper is undefined for a negative char, which a byte above 127 can be.
bool StartsWithNoCase(const std::string& text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(text[i])) != std::toupper(static_cast<unsigned char>(prefix[i])))
      return false;
  }
  return true;
}

// An open key, closed when it goes.
class Key {
 public:
  Key() = default;
  ~Key() {
    if (key_) RegCloseKey(key_);
  }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  // For one open call on an empty Key: a second open through the same object would overwrite the
  // first handle, which would then never be closed.
  HKEY* Out() { return &key_; }
  HKEY Get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

class RegistryStore final : public ISettingsStore {
 public:
  explicit RegistryStore(std::string root) : root_(std::move(root)) {}

  // A null value name stands for the key's default value, both here and in SetDefault.
  std::optional<std::string> GetDefault(std::string_view key) override { return ReadText(key, nullptr); }
  bool SetDefault(std::string_view key, std::string_view text) override { return WriteText(key, nullptr, text); }

  std::optional<std::string> GetString(std::string_view key, std::string_view name) override {
    // A string_view need not end in a zero byte, which the registry calls rely on, so the name is
    // copied first.
    const std::string valueName(name);
    return ReadText(key, valueName.c_str());
  }
  bool SetString(std::string_view key, std::string_view name, std::string_view text) override {
    const std::string valueName(name);
    return WriteText(key, valueName.c_str(), text);
  }

  std::optional<std::uint32_t> GetDword(std::string_view key, std::string_view name) override {
    Key k;
    if (!OpenForReading(key, k)) return std::nullopt;
    const std::string valueName(name);
    DWORD type = 0;
    DWORD value = 0;
    DWORD size = sizeof value;
    // The type is checked as well as the size, because a short text can fit: "abc" with its
    // terminator is also four bytes. A longer value does not fit the buffer and makes the query
    // itself fail.
    if (RegQueryValueExA(k.Get(), valueName.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) !=
            ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof value)
      return std::nullopt;
    return value;
  }

  bool SetDword(std::string_view key, std::string_view name, std::uint32_t value) override {
    Key k;
    if (!OpenForWriting(key, k)) return false;
    const std::string valueName(name);
    const DWORD data = value;
    return RegSetValueExA(k.Get(), valueName.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data),
                          sizeof data) == ERROR_SUCCESS;
  }

  // Opening for writing is what creates the key, so an existing key also gives true and keeps its
  // values.
  bool CreateKey(std::string_view key) override {
    Key k;
    return OpenForWriting(key, k);
  }

  bool KeyExists(std::string_view key) override {
    Key k;
    return OpenForReading(key, k);
  }

  // Given back to RegistryRootOf, this text yields the same root: "Test" becomes
  // "HKEY_CURRENT_USER\Test" and then "Test" again.
  std::string Location() const override {
    return root_.empty() ? std::string(kUserRegistry) : std::string(kUserRegistry) + "\\" + root_;
  }

 private:
  // The separator is added only between two non-empty parts: root "A" and key "B" give "A\B", and
  // an empty key gives "A". With both empty the path is empty and means HKEY_CURRENT_USER itself.
  std::string FullPath(std::string_view key) const {
    if (root_.empty()) return std::string(key);
    return key.empty() ? root_ : root_ + "\\" + std::string(key);
  }

  bool OpenForReading(std::string_view key, Key& k) {
    const std::string path = FullPath(key);
    return RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, k.Out()) == ERROR_SUCCESS;
  }

  bool OpenForWriting(std::string_view key, Key& k) {
    const std::string path = FullPath(key);
    return RegCreateKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                           KEY_READ | KEY_WRITE, nullptr, k.Out(), nullptr) == ERROR_SUCCESS;
  }

  std::optional<std::string> ReadText(std::string_view key, const char* valueName) {
    Key k;
    if (!OpenForReading(key, k)) return std::nullopt;
    DWORD type = 0;
    DWORD size = 0;
    // The first query passes no buffer and learns only type and size; the second fetches the
    // bytes. If the value has grown in between, the second fails and the result is nullopt.
    if (RegQueryValueExA(k.Get(), valueName, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return std::nullopt;
    if (type != REG_SZ && type != REG_EXPAND_SZ) return std::nullopt;
    // The extra byte keeps the buffer from being empty when the value has size 0.
    std::vector<char> data(size + 1, '\0');
    if (RegQueryValueExA(k.Get(), valueName, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size) !=
        ERROR_SUCCESS)
      return std::nullopt;
    std::string text(data.data(), size);
    const auto end = text.find('\0');  // the terminator, or a value cut short by its writer
    if (end != std::string::npos) text.resize(end);
    return text;
  }

  bool WriteText(std::string_view key, const char* valueName, std::string_view text) {
    Key k;
    if (!OpenForWriting(key, k)) return false;
    std::string data(text);
    // The size of a REG_SZ value includes its terminator, hence the one added.
    return RegSetValueExA(k.Get(), valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                          static_cast<DWORD>(data.size() + 1)) == ERROR_SUCCESS;
  }

  std::string root_;
};

}  // namespace

std::string RegistryRootOf(const std::string& location) {
  if (location.empty() || StartsWithNoCase(location, kUserRegistry)) {
    // sizeof counts the terminator, so the prefix is 17 characters long: "hkey_current_user\Test"
    // leaves "\Test", and the loop below makes it "Test". The bare name and an empty location
    // leave "".
    std::string rest = location.size() > sizeof kUserRegistry - 1 ? location.substr(sizeof kUserRegistry - 1) : "";
    while (!rest.empty() && rest.front() == '\\') rest.erase(rest.begin());
    return rest;
  }
  // A file's path: one key name (a key name holds no backslash).
  std::string name = location;
  // For example "/etc/x.ini" becomes "_etc_x.ini". Left in, a backslash would split the name into
  // nested keys.
  for (char& c : name) {
    if (c == '\\' || c == '/') c = '_';
  }
  return std::string(kSettingsFilesKey) + "\\" + name;
}

std::unique_ptr<ISettingsStore> CreateRegistryStore(const std::string& location, std::ostream* errors) {
  const std::string root = RegistryRootOf(location);
  if (!location.empty() && !StartsWithNoCase(location, kUserRegistry)) {
    std::ostream& out = errors ? *errors : std::cerr;
    out << "settings: on Windows the settings are kept in the registry; \"" << location << "\" is the key "
        << kUserRegistry << "\\" << root << "\n";
  }
  return std::make_unique<RegistryStore>(root);
}

}  // namespace hestara::platform::win32
