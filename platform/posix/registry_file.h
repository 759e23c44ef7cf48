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
// unparseable, which the store reports and never overwrites. Two keys, or two
// values of one key, whose names differ only in case make it unparseable too:
// the registry holds one of them, and which one is meant cannot be told.
//
// The text is UTF-8 (bytes as written, with or without a byte-order mark) or
// UTF-16 little-endian with its byte-order mark, as the registry editor
// exports it; a file is written back in the encoding it was read in (UTF-16
// with CR LF line ends, as that editor writes them).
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

enum class TextEncoding {
  kUtf8,     // no byte-order mark: the form this store creates
  kUtf8Bom,  // EF BB BF first
  kUtf16Le,  // FF FE first
};

class RegistryFile {
 public:
  struct ParseError {
    int line = 0;  // 1-based line of the first error
    std::string what;
  };

  // Parses the file's bytes; what cannot be parsed is skipped and the first
  // error kept. The encoding is taken from the byte-order mark.
  static RegistryFile Parse(std::string_view bytes, std::optional<ParseError>* error);
  // The file's bytes, in the encoding it was read in.
  std::string Serialize() const;

  TextEncoding encoding() const { return encoding_; }

  // key: relative to HKEY_CURRENT_USER.
  const RegistryKey* FindKey(std::string_view key) const;
  RegistryKey& GetOrCreateKey(std::string_view key);

  const std::vector<RegistryKey>& keys() const { return keys_; }

 private:
  const RegistryKey* FindFull(std::string_view fullPath) const;
  RegistryKey& GetOrCreateFull(std::string_view fullPath);

  std::vector<RegistryKey> keys_;
  TextEncoding encoding_ = TextEncoding::kUtf8;
};

inline constexpr std::string_view kCurrentUserRoot = "HKEY_CURRENT_USER";
inline constexpr std::string_view kRegistryHeader = "Windows Registry Editor Version 5.00";

}  // namespace hestara::platform::posix
