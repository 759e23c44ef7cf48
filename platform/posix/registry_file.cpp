/*
 * Reads and writes the text form of a registry export: a header, [key] lines and name=value lines
 * with text or dword data. Parse turns the bytes into an ordered list of keys, notes the first
 * fault and reads on; Serialize writes the list back in the encoding Parse found. Lookups ignore
 * letter case while the stored spelling is kept. Callers name keys below HKEY_CURRENT_USER, but
 * the list holds full paths. Names and texts to be stored must satisfy IsValidText, because
 * Serialize escapes only backslashes and quotes and a line break would split the entry.
 */
#include "platform/posix/registry_file.h"

#include <cctype>

namespace hestara::platform::posix {
namespace {

// tolower is undefined for negative values, which a signed char gives from 0x80 up, hence the
// cast.
char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// Dropping '\r' here is what makes lines ending in CR LF read like those ending in LF.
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
      // s moves only on success; after a failure it still starts at the opening quote.
      s.remove_prefix(i + 1);
      return out;
    }
    if (c == '\\') {
      if (i + 1 >= s.size()) return std::nullopt;
      const char next = s[i + 1];
      if (next != '\\' && next != '"') return std::nullopt;
      // The escaped character stands for itself: C:\\dir in the file becomes C:\dir.
      out.push_back(next);
      i += 2;
      continue;
    }
    out.push_back(c);
    ++i;
  }
  return std::nullopt;
}

// The reverse of ReadQuoted: what is written here reads back as the same text, as long as it holds
// no line break.
void AppendQuoted(std::string& out, std::string_view text) {
  out.push_back('"');
  for (char c : text) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
}

std::optional<std::uint32_t> ParseDword(std::string_view hex) {
  // Eight digits fill 32 bits exactly, so the shift below loses nothing. Fewer are fine: "1f"
  // gives 31.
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
  // A leading '-' is how an export asks for a key to be deleted, which is not supported here.
  if (name.empty() || name.front() == '-') return std::nullopt;
  if (!IsValidKeyPath(name)) return std::nullopt;
  const std::size_t sep = name.find('\\');
  const std::string_view root = name.substr(0, sep);
  // Parse reports keys that differ only in case, so without one spelling of the root,
  // [hkey_current_user\A] would clash with [HKEY_CURRENT_USER\A] instead of naming the same key.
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


constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LeMark = "\xFF\xFE";
constexpr std::string_view kUtf16BeMark = "\xFE\xFF";

// Expects a whole code point, not half a surrogate pair; DecodeUtf16Le joins pairs first. For
// example U+00E9 becomes C3 A9: 0xC0 | 3, then 0x80 | 0x29.
void AppendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// UTF-16 LE (after its mark) to UTF-8. Decoding stops at the first fault,
// which is returned with its line; what came before is in out.
std::optional<RegistryFile::ParseError> DecodeUtf16Le(std::string_view bytes, std::string& out) {
  // Counted as Parse counts lines, so that the two kinds of fault can be compared by line.
  int line = 1;
  // Joins two bytes, low one first; i + 1 must lie inside bytes.
  auto unit = [&](std::size_t i) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8);
  };
  std::size_t i = 0;
  for (; i + 1 < bytes.size(); i += 2) {
    std::uint32_t cp = unit(i);
    if (cp >= 0xDC00 && cp <= 0xDFFF) {
      return RegistryFile::ParseError{line, "a UTF-16 low surrogate without its high surrogate"};
    }
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      // A missing second half reads as 0, which fails the range test below like any wrong unit.
      const std::uint32_t low = i + 3 < bytes.size() ? unit(i + 2) : 0;
      if (low < 0xDC00 || low > 0xDFFF) {
        return RegistryFile::ParseError{line, "a UTF-16 high surrogate without its low surrogate"};
      }
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The extra step of 2 passes over the
      // second half.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
      i += 2;
    }
    if (cp == '\n') ++line;
    AppendUtf8(out, cp);
  }
  // A byte is left over when the length is odd.
  if (i < bytes.size()) return RegistryFile::ParseError{line, "the file ends in the middle of a UTF-16 character"};
  return std::nullopt;
}

// UTF-8 to UTF-16 LE. A byte that does not start a whole UTF-8 sequence
// stands for itself (as in Latin-1), so nothing is dropped.
void AppendUtf16Le(std::string& out, std::string_view text) {
  auto put = [&](std::uint32_t u) {
    out.push_back(static_cast<char>(u & 0xFF));
    out.push_back(static_cast<char>(u >> 8));
  };
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    // The first byte tells the length; 0 marks a byte that cannot start a sequence, such as a
    // stray continuation byte.
    std::size_t len = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    std::uint32_t cp = len == 1 ? b : len == 2 ? (b & 0x1Fu) : len == 3 ? (b & 0x0Fu) : (b & 0x07u);
    bool whole = len != 0 && i + len <= text.size();
    for (std::size_t k = 1; whole && k < len; ++k) {
      const auto c = static_cast<unsigned char>(text[i + k]);
      if ((c & 0xC0) != 0x80) whole = false;
      cp = (cp << 6) | (c & 0x3Fu);
    }
    // The smallest code point each length may carry, indexed by length. It refuses overlong forms:
    // C0 80 decodes to 0, below 0x80, so its bytes are written as U+00C0 and U+0080.
    static constexpr std::uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (whole && (cp < kLeast[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) whole = false;
    if (!whole) {
      // Only this byte is used up; the next one is tried as a new start, so a good character after
      // a bad byte survives.
      put(b);
      ++i;
      continue;
    }
    if (cp >= 0x10000) {
      // The reverse of the joining in DecodeUtf16Le: 0x1F600 less 0x10000 is 0xF600, which splits
      // into D83D and DE00.
      put(0xD800 + ((cp - 0x10000) >> 10));
      put(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      put(cp);
    }
    i += len;
  }
}

}  // namespace

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

// These three cannot survive a round trip: Parse splits at '\n', trims '\r' at the line's end and
// refuses lines with a zero byte.
bool IsValidText(std::string_view text) {
  for (char c : text) {
    if (c == '\n' || c == '\r' || c == '\0') return false;
  }
  return true;
}

// Walks the parts between backslashes. "A\B" passes; a leading, trailing or doubled backslash
// makes an empty part and fails.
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

// The pointer leads into values, so it must not be kept across a Set that adds a value.
const RegistryValue* RegistryKey::Find(std::string_view name) const {
  for (const auto& v : values) {
    if (EqualNoCase(v.name, name)) return &v;
  }
  return nullptr;
}

// An existing value comes back with its first spelling and its old data; the caller overwrites
// what it needs. A later Set that adds a value may move the storage and leave this reference
// dangling.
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

// Returns whatever could be read, even after a fault, and sets *error to nullopt when there was
// none. Faulty lines are left out of the result, so writing it back after an error would lose
// them.
RegistryFile RegistryFile::Parse(std::string_view bytes, std::optional<ParseError>* error) {
  RegistryFile file;
  std::optional<ParseError> first;
  auto fail = [&](int line, std::string what) {
    // Later faults are often just results of the first, so only that one is kept.
    if (!first) first = ParseError{line, std::move(what)};
  };
  std::string decoded;
  std::optional<ParseError> decodeError;
  std::string_view text = bytes;
  if (bytes.starts_with(kUtf16LeMark)) {
    file.encoding_ = TextEncoding::kUtf16Le;
    decodeError = DecodeUtf16Le(bytes.substr(kUtf16LeMark.size()), decoded);
    // text and the lines cut from it are views into decoded, which therefore has to live until the
    // end of the function.
    text = decoded;
  } else if (bytes.starts_with(kUtf16BeMark)) {
    if (error != nullptr) {
      *error = ParseError{1, "the file is UTF-16 big-endian, which is not read (save it as UTF-16 little-endian or UTF-8)"};
    }
    return file;
  } else if (bytes.starts_with(kUtf8Mark)) {
    file.encoding_ = TextEncoding::kUtf8Bom;
    text.remove_prefix(kUtf8Mark.size());
  }

  // Where each key and value was first named, to report names that differ
  // only in case.
  std::vector<int> keyLine;
  // Runs parallel to the keys and their values: valueLine[k][v] is the line of keys_[k].values[v].
  // Each addition there needs one here.
  std::vector<std::vector<int>> valueLine;
  bool headerSeen = false;
  constexpr std::size_t kNoKey = static_cast<std::size_t>(-1);
  std::size_t current = kNoKey;  // index of the key the values go to
  int lineNo = 0;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    ++lineNo;
    if (line.find('\0') != std::string_view::npos) {
      fail(lineNo, "a zero byte (is it a UTF-16 file without its byte-order mark?)");
      // Ends the search for a header, so the following lines are judged as keys and values.
      headerSeen = true;
      current = kNoKey;
      continue;
    }
    line = TrimLeft(TrimRight(line));
    if (line.empty() || line.front() == ';') continue;
    if (!headerSeen) {
      // Both headers are read, but Serialize writes only the first.
      if (line == kRegistryHeader || line == "REGEDIT4") {
        headerSeen = true;
        continue;
      }
      fail(lineNo, "the first line is not \"Windows Registry Editor Version 5.00\"");
      headerSeen = true;  // read on; the file stays unparseable
      // With the header missing, a key on this line is still used; other text is dropped as a bad
      // header.
      if (line.front() != '[') continue;
    }
    if (line.front() == '[') {
      // Cleared before the checks, so values below a faulty key line are not added to the key
      // before it.
      current = kNoKey;
      if (line.back() != ']') {
        fail(lineNo, "a key line does not end with ']'");
        continue;
      }
      auto path = NormaliseSection(line.substr(1, line.size() - 2));
      if (!path) {
        fail(lineNo, "a key name is not usable (empty part or a key deletion)");
        continue;
      }
      // A section that appears again with the same spelling continues the earlier key.
      std::size_t index = 0;
      while (index < file.keys_.size() && !EqualNoCase(file.keys_[index].path, *path)) ++index;
      if (index == file.keys_.size()) {
        file.keys_.push_back(RegistryKey{std::move(*path), {}});
        keyLine.push_back(lineNo);
        valueLine.emplace_back();
      } else if (file.keys_[index].path != *path) {
        fail(lineNo, "the key [" + *path + "] differs only in case from [" + file.keys_[index].path + "] of line " +
                         std::to_string(keyLine[index]));
        // No key is current now, so the values below this line are skipped as well.
        continue;
      }
      current = index;
      continue;
    }
    if (current == kNoKey) {
      fail(lineNo, "a value outside any usable key");
      continue;
    }
    // A value: @=... or "name"=...
    std::string name;
    if (line.front() == '@') {
      // The name stays empty, which is how the default value is stored.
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
      // Text after the closing quote, even a comment, makes the value faulty.
      if (!quoted || !TrimLeft(line).empty()) {
        fail(lineNo, "a text value is not one closed text (only \\\\ and \\\" may be escaped)");
        continue;
      }
      value.text = std::move(*quoted);
    } else if (line.size() > 6 && EqualNoCase(line.substr(0, 6), "dword:")) {
      // The length test above guarantees at least one character after "dword:".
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
    RegistryKey& key = file.keys_[current];
    std::vector<int>& lines = valueLine[current];
    // A name repeated with the same spelling is no fault: the later line replaces the earlier
    // value.
    if (const RegistryValue* seen = key.Find(value.name); seen != nullptr && seen->name != value.name) {
      // The position of the earlier value, which is also its position in lines.
      const auto at = static_cast<std::size_t>(seen - key.values.data());
      fail(lineNo, "the value \"" + value.name + "\" differs only in case from \"" + seen->name + "\" of line " +
                       std::to_string(lines[at]));
      continue;
    }
    RegistryValue& slot = key.Set(value.name);
    // Only a newly added value gets a line number; a repeated one keeps the line of its first
    // appearance.
    if (lines.size() < key.values.size()) lines.push_back(lineNo);
    slot = std::move(value);
  }
  // Decoding stops inside a line, so the parser sees that line cut short and may fail there too.
  // The decoding fault is the cause and wins on the same line; a parse fault on an earlier line
  // stays.
  if (decodeError && (!first || first->line >= decodeError->line)) first = std::move(decodeError);
  if (error != nullptr) *error = std::move(first);
  return file;
}

// Rebuilds the text from the keys alone, so comments and blank lines of the file that was read are
// not kept.
std::string RegistryFile::Serialize() const {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(kRegistryHeader);
  out.append("\n");
  for (const auto& key : keys_) {
    out.append("\n[").append(key.path).append("]\n");
    // The default value first, as exports write it.
    for (int pass = 0; pass < 2; ++pass) {
      for (const auto& v : key.values) {
        // The first pass takes only the unnamed value, the second the named ones in their stored
        // order.
        if ((pass == 0) != v.name.empty()) continue;
        if (v.name.empty()) {
          out.push_back('@');
        } else {
          AppendQuoted(out, v.name);
        }
        out.push_back('=');
        if (v.isDword) {
          out.append("dword:");
          // Highest digit first and always eight of them: 31 is written as 0000001f.
          for (int shift = 28; shift >= 0; shift -= 4) out.push_back(kHex[(v.dword >> shift) & 0xF]);
        } else {
          AppendQuoted(out, v.text);
        }
        out.push_back('\n');
      }
    }
  }
  switch (encoding_) {
    case TextEncoding::kUtf8: return out;
    case TextEncoding::kUtf8Bom: return std::string(kUtf8Mark) + out;
    case TextEncoding::kUtf16Le: break;
  }
  std::string wide(kUtf16LeMark);
  std::size_t start = 0;
  // Converted line by line, because this form ends lines with CR LF while out holds LF alone.
  while (start < out.size()) {
    std::size_t nl = out.find('\n', start);
    if (nl == std::string::npos) nl = out.size();
    AppendUtf16Le(wide, std::string_view(out).substr(start, nl - start));
    // The length is given because the text holds zero bytes; without it the view would end after
    // '\r'.
    wide.append(std::string_view("\r\0\n\0", 4));
    start = nl + 1;
  }
  return wide;
}

}  // namespace hestara::platform::posix
