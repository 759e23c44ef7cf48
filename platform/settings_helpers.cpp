#include "platform/settings_helpers.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>

#include "hestara/strings/settings_keys.h"

namespace hestara::platform {
namespace {

// An empty suite key counts as none, since the result would otherwise start with a bare backslash.
std::optional<std::string> SettingKey(const StringTable& strings, std::string_view name) {
  if (!strings.Has(string_ids::kSettingsKey)) return std::nullopt;
  std::string key(strings.Get(string_ids::kSettingsKey));
  if (key.empty()) return std::nullopt;
  key.push_back('\\');
  key.append(name);
  return key;
}

// nullopt: the key is not available (no suite key entry string_ids::kSettingsKey, or the key can be
// neither found nor created).
std::optional<std::string> ReadSetting(ISettingsStore& store, const StringTable& strings, std::string_view name,
                                       std::string_view defaultText) {
  const auto key = SettingKey(strings, name);
  if (!key) return std::nullopt;
  // Text that is present but empty falls through to the default, so a setting reads as empty only
  // when its default is empty too.
  if (auto text = store.GetDefault(*key); text && !text->empty()) return text;
  if (!store.CreateKey(*key)) return std::nullopt;
  store.SetDefault(*key, defaultText);  // a refused write-back still yields the default
  return std::string(defaultText);
}

// Decimal value of a field as the C library reads one: optional blanks and
// sign, then digits; 0 when it does not start with a number. Held to 32 bits.
std::int32_t FieldValue(std::string_view field) {
  std::size_t i = 0;
  while (i < field.size() && std::isspace(static_cast<unsigned char>(field[i]))) ++i;
  bool negative = false;
  if (i < field.size() && (field[i] == '+' || field[i] == '-')) negative = field[i++] == '-';
  long long value = 0;
  for (; i < field.size() && field[i] >= '0' && field[i] <= '9'; ++i) {
    // Held at INT_MAX + 1 = 2147483648 after each digit, so a long run of digits cannot overflow
    // value. The extra one lets "-2147483648" come out exact, while the clamp below brings a
    // positive "2147483648" down to 2147483647.
    value = std::min<long long>(value * 10 + (field[i] - '0'), static_cast<long long>(INT_MAX) + 1);
  }
  if (negative) value = -value;
  return static_cast<std::int32_t>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

}  // namespace

void Get(ISettingsStore& store, const StringTable& strings, std::string_view name, std::string_view defaultText,
         char* buffer, std::size_t size) {
  if (buffer == nullptr || size == 0) return;
  // Terminated before the read, so an unavailable key leaves an empty string and not the caller's
  // old bytes.
  buffer[0] = '\0';
  const auto text = ReadSetting(store, strings, name, defaultText);
  if (!text) return;
  const std::size_t n = std::min(text->size(), size - 1);
  std::memcpy(buffer, text->data(), n);
  buffer[n] = '\0';
}

std::string Get(ISettingsStore& store, const StringTable& strings, std::string_view name,
                std::string_view defaultText) {
  return ReadSetting(store, strings, name, defaultText).value_or(std::string());
}

std::string GetForProgram(ISettingsStore& store, const StringTable& strings, std::string_view name,
                          std::string_view defaultText) {
  if (store.WritableByOthers()) return std::string(defaultText);
  return Get(store, strings, name, defaultText);
}

int Write(ISettingsStore& store, const StringTable& strings, std::string_view name, std::string_view text) {
  const auto key = SettingKey(strings, name);
  if (!key) return 0;
  return store.SetDefault(*key, text) ? 1 : 0;
}

int GetInt(ISettingsStore& store, const StringTable& strings, std::string_view name, std::string_view defaultText,
           std::int32_t* result, int count) {
  char buffer[kGetIntBufferSize];
  Get(store, strings, name, defaultText, buffer, sizeof buffer);
  std::string_view rest(buffer);
  int taken = 0;
  std::size_t stored = 0;
  // "4,,7" with count 3 stores 4 and 7 in result[0] and result[1] and leaves result[2] alone; with
  // count 2 it stops after the empty field, and only 4 is stored.
  while (!rest.empty() && taken < count) {
    const std::size_t comma = rest.find(',');
    const std::string_view field = rest.substr(0, comma);
    // Without a comma the whole rest is used up; npos + 1 would wrap to 0 and the same field would
    // be read again.
    rest.remove_prefix(comma == std::string_view::npos ? rest.size() : comma + 1);
    ++taken;
    if (field.empty()) continue;
    if (result != nullptr) result[stored] = FieldValue(field);
    ++stored;
  }
  return 1;
}

std::string ConfiguredComPort(ISettingsStore& store) {
  const auto index = store.GetDword(hestara::kSuiteKey, hestara::kComIndexName);
  return "COM" + std::to_string(index ? *index : hestara::kDefaultComIndex);
}

std::optional<std::string> LocalFilePath(ISettingsStore& store, const StringTable& strings,
                                         std::string_view fileName) {
  if (fileName.size() > kMaxLocalPath) return std::nullopt;
  // An unavailable key gives an empty directory text, as Get does.
  const std::string dir = Get(store, strings, kWorkingDirectoryName, "");
  if (dir.size() > kMaxLocalPath - fileName.size()) return std::nullopt;
  return dir + std::string(fileName);
}

std::unique_ptr<IFile> OpenLocalFile(ISettingsStore& store, const StringTable& strings, IFileSystem& files,
                                     std::string_view fileName, FileMode mode) {
  const auto path = LocalFilePath(store, strings, fileName);
  if (!path || path->empty()) return nullptr;
  return files.Open(*path, mode);
}

WindowHandle GetWindowHandle(IWindowSystem& windows, const StringTable& strings, CommonStringId classId,
                             CommonStringId titleId) {
  auto part = [&](CommonStringId id) -> std::optional<std::string_view> {
    if (id == kAnyStringId || !strings.Has(id)) return std::nullopt;
    return strings.Get(id);
  };
  return windows.LookUpWindow(part(classId), part(titleId));
}

}  // namespace hestara::platform
