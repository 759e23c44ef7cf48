// The settings file ("settings.reg", registry export text) fed any text: its
// parser and writer (platform/posix/registry_file.*), and the real file store
// read through the settings helpers (Get, GetInt, LocalFilePath) as the
// programs read their settings.
//
// Input: byte 0 is the buffer size Get is given (0 to 255); the rest is the file
// (any bytes: UTF-8, UTF-16 with its byte-order mark, or neither).
//
// Checked: what the parser keeps writes out (in the encoding it was read in)
// as a file that parses without an error into the same keys and values, and
// writing that again gives the same bytes; Get fills at most size - 1
// characters and a NUL, the start of the whole setting; GetInt stays within
// its result array; a data file's path is at most 255 characters; the store
// reports a file on the error stream exactly when it does not parse, and then leaves it byte for byte as it was;
// a file that parses keeps every key and value while the helpers write the
// defaults of missing or empty settings back.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/posix/registry_file.h"
#include "platform/posix/settings_store.h"
#include "platform/settings_helpers.h"

namespace {

using namespace hestara::fuzz;
namespace posix = hestara::platform::posix;

constexpr std::string_view kSuiteKey = "HKEY_CURRENT_USER\\Software\\Zorv\\Hestara(TM)\\";

// A directory of this process's own, removed at exit; in memory where the
// system has such a place, since the store syncs every write to the disk.
struct Scratch {
  std::filesystem::path dir;
  Scratch() {
    std::random_device random;
    std::error_code ignored;
    const std::filesystem::path base =
        std::filesystem::is_directory("/dev/shm", ignored) ? "/dev/shm" : std::filesystem::temp_directory_path();
    dir = base / ("hestara-settings-fuzz-" + std::to_string(random()));
    std::filesystem::create_directories(dir);
  }
  ~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
};

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool SameValue(const posix::RegistryValue& a, const posix::RegistryValue& b) {
  return a.name == b.name && a.isDword == b.isDword && (a.isDword ? a.dword == b.dword : a.text == b.text);
}

bool SameKeys(const posix::RegistryFile& a, const posix::RegistryFile& b) {
  if (a.keys().size() != b.keys().size()) return false;
  for (std::size_t i = 0; i < a.keys().size(); ++i) {
    const auto& x = a.keys()[i];
    const auto& y = b.keys()[i];
    if (x.path != y.path || x.values.size() != y.values.size()) return false;
    for (const auto& v : x.values) {
      const auto* w = y.Find(v.name);
      if (w == nullptr || !SameValue(v, *w)) return false;
    }
  }
  return true;
}

// Every key and value of before is in after, unchanged; except that reading a
// setting whose text is empty (or not a text) writes its default back.
bool Keeps(const posix::RegistryFile& before, const posix::RegistryFile& after, const std::vector<std::string>& read) {
  for (const auto& k : before.keys()) {
    const posix::RegistryKey* found = nullptr;
    for (const auto& a : after.keys()) {
      if (posix::EqualNoCase(a.path, k.path)) found = &a;
    }
    if (found == nullptr) return false;
    const bool wasRead = std::any_of(read.begin(), read.end(), [&](const std::string& r) {
      return posix::EqualNoCase(r, k.path);
    });
    for (const auto& v : k.values) {
      if (wasRead && v.name.empty() && (v.isDword || v.text.empty())) continue;
      const auto* w = found->Find(v.name);
      if (w == nullptr || !SameValue(v, *w)) return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Scratch scratch;
  if (size < 1) return 0;
  const std::size_t bufferSize = data[0];
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);

  // The parser and the writer.
  std::optional<posix::RegistryFile::ParseError> error;
  const auto parsed = posix::RegistryFile::Parse(text, &error);
  const std::string written = parsed.Serialize();
  std::optional<posix::RegistryFile::ParseError> again;
  const auto reparsed = posix::RegistryFile::Parse(written, &again);
  FUZZ_CHECK(!again, "the written file does not parse: line " + std::to_string(again ? again->line : 0) + ": " +
                         (again ? again->what : std::string()));
  FUZZ_CHECK(SameKeys(parsed, reparsed), "the written file reads back differently");
  FUZZ_CHECK(reparsed.Serialize() == written, "writing the file again changes it");

  // The store on that file, read as the programs read their settings: the
  // settings the file names below the suite key, and two it may lack.
  const auto path = scratch.dir / "settings.reg";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  std::ostringstream errors;
  auto store = posix::CreateFileSettingsStore(path.string(), &errors);
  std::vector<std::string> names = {"Housecode", "WorkingDirectory"};
  for (const auto& k : parsed.keys()) {
    if (names.size() >= 6) break;
    if (k.path.size() > kSuiteKey.size() && posix::EqualNoCase(std::string_view(k.path).substr(0, kSuiteKey.size()), kSuiteKey)) {
      names.push_back(k.path.substr(kSuiteKey.size()));
    }
  }
  const auto& strings = GantrelStrings();
  for (const auto& name : names) {
    const std::string whole = hestara::platform::Get(*store, strings, name, "A");
    if (bufferSize > 0) {
      auto buffer = std::make_unique<char[]>(bufferSize);
      std::memset(buffer.get(), 'x', bufferSize);
      hestara::platform::Get(*store, strings, name, "A", buffer.get(), bufferSize);
      const auto* end = static_cast<const char*>(std::memchr(buffer.get(), '\0', bufferSize));
      FUZZ_CHECK(end != nullptr, "Get left no NUL in a buffer of " + std::to_string(bufferSize));
      const std::string_view got(buffer.get(), static_cast<std::size_t>(end - buffer.get()));
      FUZZ_CHECK(got.size() <= bufferSize - 1 && whole.compare(0, got.size(), got) == 0,
                 "Get of " + name + " gave \"" + std::string(got) + "\" of \"" + whole + "\"");
    }
    auto ints = std::make_unique<std::int32_t[]>(3);
    hestara::platform::GetInt(*store, strings, name, "1,2", ints.get(), 3);
  }
  const auto local = hestara::platform::LocalFilePath(*store, strings, "Device.sts");
  FUZZ_CHECK(!local || local->size() <= hestara::platform::kMaxLocalPath,
             "a data file path of " + std::to_string(local->size()) + " characters");

  const bool reported = !errors.str().empty();
  FUZZ_CHECK(reported == error.has_value(),
             std::string(reported ? "reported a file that parses: " + errors.str() : "no report of a file that does not parse") +
                 (error ? " (line " + std::to_string(error->line) + ": " + error->what + ")" : ""));
  const std::string after = ReadFile(path);
  if (error) {
    FUZZ_CHECK(after == text, "a file that does not parse was written");
  } else {
    std::optional<posix::RegistryFile::ParseError> afterError;
    const auto now = posix::RegistryFile::Parse(after, &afterError);
    std::vector<std::string> read;
    for (const auto& name : names) read.push_back(std::string(kSuiteKey) + name);
    FUZZ_CHECK(!afterError && Keeps(parsed, now, read), "writing the defaults back lost or changed a setting");
  }
  return 0;
}
