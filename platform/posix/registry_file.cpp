#include "platform/posix/registry_file.h"

#include <cctype>

namespace hestara::platform::posix {
namespace {

char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

std::string_view TrimRight(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

std::string_view TrimLeft(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

// Reads a quoted text at the start of s (which starts with '"'); advances s
// past the closing quote. nullopt when the text is not closed or holds an
// escape other than \\ and \".
std::optional<std::string> ReadQuoted(std::string_view& s) {
  std::string out;
  std::size_t i = 1;
  while (i < s.size()) {
    const char c = s[i];
    if (c == '"') {
      s.remove_prefix(i + 1);
      return out;
    }
    if (c == '\\') {
      if (i + 1 >= s.size()) return std::nullopt;
      const char next = s[i + 1];
      if (next != '\\' && next != '"') return std::nullopt;
      out.push_back(next);
      i += 2;
      continue;
    }
    out.push_back(c);
    ++i;
  }
  return std::nullopt;
}

void AppendQuoted(std::string& out, std::string_view text) {
  out.push_back('"');
  for (char c : text) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
}

std::optional<std::uint32_t> ParseDword(std::string_view hex) {
  if (hex.empty() || hex.size() > 8) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : hex) {
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else return std::nullopt;
    value = (value << 4) | static_cast<std::uint32_t>(digit);
  }
  return value;
}

// The full path of a section name, or nullopt when it is not a usable key:
// a root and components, none of them empty. The root HKEY_CURRENT_USER is
// spelled canonically; other roots are kept as written (and never used).
std::optional<std::string> NormaliseSection(std::string_view name) {
  if (name.empty() || name.front() == '-') return std::nullopt;
  if (!IsValidKeyPath(name)) return std::nullopt;
  const std::size_t sep = name.find('\\');
  const std::string_view root = name.substr(0, sep);
  std::string out = EqualNoCase(root, kCurrentUserRoot) ? std::string(kCurrentUserRoot) : std::string(root);
  if (sep != std::string_view::npos) {
    out.push_back('\\');
    out.append(name.substr(sep + 1));
  }
  return out;
}

std::string FullPath(std::string_view key) {
  std::string out(kCurrentUserRoot);
  out.push_back('\\');
  out.append(key);
  return out;
}

}  // namespace

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

bool IsValidText(std::string_view text) {
  for (char c : text) {
    if (c == '\n' || c == '\r' || c == '\0') return false;
  }
  return true;
}

bool IsValidKeyPath(std::string_view key) {
  if (key.empty() || !IsValidText(key)) return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t sep = key.find('\\', start);
    const std::size_t end = sep == std::string_view::npos ? key.size() : sep;
    if (end == start) return false;  // empty component
    if (sep == std::string_view::npos) return true;
    start = sep + 1;
  }
}

const RegistryValue* RegistryKey::Find(std::string_view name) const {
  for (const auto& v : values) {
    if (EqualNoCase(v.name, name)) return &v;
  }
  return nullptr;
}

RegistryValue& RegistryKey::Set(std::string_view name) {
  for (auto& v : values) {
    if (EqualNoCase(v.name, name)) return v;
  }
  values.push_back(RegistryValue{std::string(name)});
  return values.back();
}

const RegistryKey* RegistryFile::FindFull(std::string_view fullPath) const {
  for (const auto& k : keys_) {
    if (EqualNoCase(k.path, fullPath)) return &k;
  }
  return nullptr;
}

RegistryKey& RegistryFile::GetOrCreateFull(std::string_view fullPath) {
  for (auto& k : keys_) {
    if (EqualNoCase(k.path, fullPath)) return k;
  }
  keys_.push_back(RegistryKey{std::string(fullPath), {}});
  return keys_.back();
}

const RegistryKey* RegistryFile::FindKey(std::string_view key) const { return FindFull(FullPath(key)); }

RegistryKey& RegistryFile::GetOrCreateKey(std::string_view key) { return GetOrCreateFull(FullPath(key)); }

RegistryFile RegistryFile::Parse(std::string_view text, std::optional<ParseError>* error) {
  RegistryFile file;
  std::optional<ParseError> first;
  auto fail = [&](int line, const char* what) {
    if (!first) first = ParseError{line, what};
  };
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);

  bool headerSeen = false;
  RegistryKey* current = nullptr;
  int lineNo = 0;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    ++lineNo;
    line = TrimLeft(TrimRight(line));
    if (line.empty() || line.front() == ';') continue;
    if (!headerSeen) {
      if (line == kRegistryHeader || line == "REGEDIT4") {
        headerSeen = true;
        continue;
      }
      fail(lineNo, "the first line is not \"Windows Registry Editor Version 5.00\"");
      headerSeen = true;  // read on; the file stays unparseable
      if (line.front() != '[') continue;
    }
    if (line.front() == '[') {
      current = nullptr;
      if (line.back() != ']') {
        fail(lineNo, "a key line does not end with ']'");
        continue;
      }
      auto path = NormaliseSection(line.substr(1, line.size() - 2));
      if (!path) {
        fail(lineNo, "a key name is not usable (empty part or a key deletion)");
        continue;
      }
      current = &file.GetOrCreateFull(*path);
      continue;
    }
    if (current == nullptr) {
      fail(lineNo, "a value outside any usable key");
      continue;
    }
    // A value: @=... or "name"=...
    std::string name;
    if (line.front() == '@') {
      line.remove_prefix(1);
    } else if (line.front() == '"') {
      auto quoted = ReadQuoted(line);
      if (!quoted) {
        fail(lineNo, "a value name is not a closed text");
        continue;
      }
      name = std::move(*quoted);
    } else {
      fail(lineNo, "a line is neither a key nor a value");
      continue;
    }
    line = TrimLeft(line);
    if (line.empty() || line.front() != '=') {
      fail(lineNo, "'=' is missing after a value name");
      continue;
    }
    line = TrimLeft(line.substr(1));
    RegistryValue value{name};
    if (!line.empty() && line.front() == '"') {
      auto quoted = ReadQuoted(line);
      if (!quoted || !TrimLeft(line).empty()) {
        fail(lineNo, "a text value is not one closed text (only \\\\ and \\\" may be escaped)");
        continue;
      }
      value.text = std::move(*quoted);
    } else if (line.size() > 6 && EqualNoCase(line.substr(0, 6), "dword:")) {
      auto dword = ParseDword(line.substr(6));
      if (!dword) {
        fail(lineNo, "a dword value is not 1 to 8 hexadecimal digits");
        continue;
      }
      value.isDword = true;
      value.dword = *dword;
    } else {
      fail(lineNo, "a value of a type other than text or dword");
      continue;
    }
    current->Set(value.name) = std::move(value);
  }
  if (error != nullptr) *error = std::move(first);
  return file;
}

std::string RegistryFile::Serialize() const {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(kRegistryHeader);
  out.append("\n");
  for (const auto& key : keys_) {
    out.append("\n[").append(key.path).append("]\n");
    // The default value first, as exports write it.
    for (int pass = 0; pass < 2; ++pass) {
      for (const auto& v : key.values) {
        if ((pass == 0) != v.name.empty()) continue;
        if (v.name.empty()) {
          out.push_back('@');
        } else {
          AppendQuoted(out, v.name);
        }
        out.push_back('=');
        if (v.isDword) {
          out.append("dword:");
          for (int shift = 28; shift >= 0; shift -= 4) out.push_back(kHex[(v.dword >> shift) & 0xF]);
        } else {
          AppendQuoted(out, v.text);
        }
        out.push_back('\n');
      }
    }
  }
  return out;
}

}  // namespace hestara::platform::posix
