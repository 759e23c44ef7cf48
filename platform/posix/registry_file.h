#pragma once
// The settings file's content: keys with their values, read from and written
// to the registry export text format
//
//   Windows Registry Editor Version 5.00
//
//   [HKEY_CURRENT_USER\Software\Zorv\Hestara(TM)]
//   "COM_Index"=dword:00000002
//
//   [HKEY_CURRENT_USER\Software\Zorv\Hestara(TM)\WorkingDirectory]
//   @="/home/me/hestara/"
//
// Key paths and value names compare without regard to (ASCII) case; the first
// spelling seen is kept. Only text values ("...", with \\ and \" escaped) and
// 32-bit values (dword:) are understood; anything else makes the file
// unparseable, which the store reports and never overwrites.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hestara::platform::posix {

// ASCII case-insensitive equality of key paths and value names.
bool EqualNoCase(std::string_view a, std::string_view b);

// Whether a key path (relative to HKEY_CURRENT_USER, such as
// "Software\Zorv\Hestara(TM)\Ports"), a value name or a text can be stored:
// no empty path component, no line break or zero byte.
bool IsValidKeyPath(std::string_view key);
bool IsValidText(std::string_view text);

struct RegistryValue {
  std::string name;  // empty: the key's default value ("@")
  bool isDword = false;
  std::string text;
  std::uint32_t dword = 0;
};

struct RegistryKey {
  std::string path;  // full path with its root, e.g. "HKEY_CURRENT_USER\Software\Zorv"
  std::vector<RegistryValue> values;

  const RegistryValue* Find(std::string_view name) const;
  RegistryValue& Set(std::string_view name);  // found or appended
};

class RegistryFile {
 public:
  struct ParseError {
    int line = 0;  // 1-based line of the first error
    std::string what;
  };

  // Parses text; what cannot be parsed is skipped and the first error kept.
  static RegistryFile Parse(std::string_view text, std::optional<ParseError>* error);
  std::string Serialize() const;

  // key: relative to HKEY_CURRENT_USER.
  const RegistryKey* FindKey(std::string_view key) const;
  RegistryKey& GetOrCreateKey(std::string_view key);

  const std::vector<RegistryKey>& keys() const { return keys_; }

 private:
  const RegistryKey* FindFull(std::string_view fullPath) const;
  RegistryKey& GetOrCreateFull(std::string_view fullPath);

  std::vector<RegistryKey> keys_;
};

inline constexpr std::string_view kCurrentUserRoot = "HKEY_CURRENT_USER";
inline constexpr std::string_view kRegistryHeader = "Windows Registry Editor Version 5.00";

}  // namespace hestara::platform::posix
