// The layers' include rules (docs/architecture.md, "What each folder may
// use"), checked over the whole tree: every #include points down the layers
// or stays in its own folder, operating-system headers and the operating
// system's platform folder are used only by the platform and by the tests and
// benchmarks that run on the real system, and no #if asks for an operating
// system outside platform/.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;

// What a file belongs to, by its path below the root.
enum class Zone {
  kHestara,        // hestara/: pure C++
  kPlatform,       // platform/*.h, *.cpp: the interfaces
  kPlatformOs,     // platform/posix/, platform/win32/: one operating system each
  kSimulator,      // simulator/
  kBridgeCommon,   // bridge_common/: what both bridges share that needs the platform
  kProgram,        // gantrel/, brevlin/, ridevadi/
  kTool,           // tools/
  kFakes,          // tests/fakes/
  kUnitTests,      // tests/<folder>/ on fakes (tests/hestara, tests/gantrel, ...)
  kSystemTests,    // tests/platform, tests/e2e, tests/mqtt_broker, tests/sim, tests/support, bench/, fuzz/: on the real system
  kOther,          // anything else (cmake/, docs/, ...): not checked
};

struct Place {
  Zone zone = Zone::kOther;
  std::string folder;  // the program, tool, platform or test folder ("gantrel", "posix", "e2e")
};

const std::set<std::string, std::less<>> kPrograms = {"gantrel", "brevlin", "ridevadi"};
const std::set<std::string, std::less<>> kSystemTestFolders = {"platform", "e2e",  "mqtt_broker", "sim",
                                                               "win32",    "support"};

std::vector<std::string> Parts(std::string_view path) {
  std::vector<std::string> parts;
  for (const auto& p : fs::path(path)) parts.push_back(p.string());
  return parts;
}

Place PlaceOf(std::string_view path) {
  const auto parts = Parts(path);
  if (parts.size() < 2) return {};
  const std::string& top = parts[0];
  if (top == "hestara") return {Zone::kHestara, top};
  if (top == "simulator") return {Zone::kSimulator, top};
  if (top == "bridge_common") return {Zone::kBridgeCommon, top};
  if (kPrograms.count(top)) return {Zone::kProgram, top};
  if (top == "platform") return parts.size() == 2 ? Place{Zone::kPlatform, top} : Place{Zone::kPlatformOs, parts[1]};
  if (top == "tools") return {Zone::kTool, parts.size() > 2 ? parts[1] : ""};
  if (top == "bench" || top == "fuzz") return {Zone::kSystemTests, top};
  if (top == "tests" && parts.size() > 2) {
    if (parts[1] == "fakes") return {Zone::kFakes, "fakes"};
    if (kSystemTestFolders.count(parts[1])) return {Zone::kSystemTests, "tests/" + parts[1]};
    return {Zone::kUnitTests, "tests/" + parts[1]};
  }
  return {};
}

// Headers in angle brackets that any file may include: the C++ and C
// standard libraries and the project's test, benchmark and command-line
// libraries, libmosquitto (hestara-mqtt: mosquitto.h and its MQTT 5 constants, mqtt_protocol.h) and the JSON library. Everything else in angle
// brackets is the operating system's.
bool IsPortableSystemHeader(std::string_view name) {
  static const std::set<std::string, std::less<>> kCHeaders = {
      "assert.h", "ctype.h",  "errno.h",  "float.h",  "inttypes.h", "limits.h", "locale.h",
      "math.h",   "setjmp.h", "stdarg.h", "stddef.h", "stdint.h",   "stdio.h",  "stdlib.h",
      "string.h", "time.h",   "wchar.h",  "wctype.h", "uchar.h",    "fenv.h"};
  static const std::vector<std::string_view> kLibraries = {"gtest/", "gmock/", "benchmark/", "CLI/", "mosquitto.h", "mqtt_protocol.h", "nlohmann/"};
  if (name.find('/') == std::string_view::npos && name.find('.') == std::string_view::npos) return true;  // <vector>
  if (kCHeaders.count(name)) return true;
  return std::any_of(kLibraries.begin(), kLibraries.end(), [&](std::string_view l) { return name.starts_with(l); });
}

bool MayUseOperatingSystem(const Place& from) {
  return from.zone == Zone::kPlatformOs || from.zone == Zone::kSystemTests;
}

// Whether a file at from may include the project file at to; nullopt when it
// may, else why not.
std::optional<std::string> ProjectIncludeRefused(const Place& from, const Place& to) {
  if (to.zone == Zone::kOther) return "includes a file outside the layers";
  if (to.zone == Zone::kPlatformOs) {
    if (from.zone == Zone::kPlatformOs && from.folder != to.folder) return "one platform folder uses another";
    if (!MayUseOperatingSystem(from)) return "uses platform/" + to.folder + "/ directly (use platform_factory.h)";
    return std::nullopt;
  }
  const auto ok = [&](std::initializer_list<Zone> zones) -> std::optional<std::string> {
    if (std::find(zones.begin(), zones.end(), to.zone) != zones.end()) return std::nullopt;
    return "points up the layers or across them";
  };
  switch (from.zone) {
    case Zone::kHestara:
      return ok({Zone::kHestara});
    case Zone::kPlatform:
    case Zone::kPlatformOs:
      return ok({Zone::kHestara, Zone::kPlatform});
    case Zone::kSimulator:
      return ok({Zone::kHestara, Zone::kPlatform, Zone::kSimulator});
    case Zone::kBridgeCommon:
      return ok({Zone::kHestara, Zone::kPlatform, Zone::kBridgeCommon});
    case Zone::kProgram:
      if (to.zone == Zone::kProgram && to.folder != from.folder) return "one program uses another";
      return ok({Zone::kHestara, Zone::kPlatform, Zone::kSimulator, Zone::kBridgeCommon, Zone::kProgram});
    case Zone::kTool:
      if (to.zone == Zone::kTool && to.folder != from.folder) return "one tool uses another";
      return ok({Zone::kHestara, Zone::kPlatform, Zone::kSimulator, Zone::kBridgeCommon, Zone::kProgram,
                 Zone::kTool});
    case Zone::kFakes:
      return ok({Zone::kHestara, Zone::kPlatform, Zone::kSimulator, Zone::kBridgeCommon, Zone::kProgram,
                 Zone::kFakes});
    case Zone::kUnitTests:
    case Zone::kSystemTests:
      // A unit test folder keeps its helpers to itself; the tests on the real
      // system may share theirs (a pseudo-terminal line, a trace reader).
      if ((to.zone == Zone::kUnitTests && to.folder != from.folder) ||
          (to.zone == Zone::kSystemTests && from.zone == Zone::kUnitTests)) {
        return "a test folder uses another's support (shared fakes belong in tests/fakes/)";
      }
      return ok({Zone::kHestara, Zone::kPlatform, Zone::kSimulator, Zone::kBridgeCommon, Zone::kProgram,
                 Zone::kTool, Zone::kFakes, Zone::kUnitTests, Zone::kSystemTests});
    case Zone::kOther:
      return std::nullopt;
  }
  return std::nullopt;
}

struct Include {
  bool angled = false;
  std::string name;
  int line = 0;
};

// Conditions on an operating system or its compiler.
const std::set<std::string, std::less<>> kOsMacros = {
    "_WIN32",  "_WIN64",     "WIN32",       "__linux__", "__linux",   "__unix__",     "__unix",
    "__APPLE__", "__MACH__", "_MSC_VER",    "__MINGW32__", "__MINGW64__", "__CYGWIN__", "__FreeBSD__",
    "_POSIX_VERSION"};

struct Scan {
  std::vector<Include> includes;
  std::vector<int> osConditions;  // lines
};

bool IsWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// The words of a text (identifiers and numbers).
std::vector<std::string> Words(std::string_view text) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < text.size()) {
    if (!IsWordChar(text[i])) {
      ++i;
      continue;
    }
    const std::size_t start = i;
    while (i < text.size() && IsWordChar(text[i])) ++i;
    words.emplace_back(text.substr(start, i - start));
  }
  return words;
}

Scan ScanText(const std::string& text) {
  Scan scan;
  std::istringstream in(text);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    std::string_view rest(line);
    const auto skipBlanks = [&rest] {
      while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    };
    skipBlanks();
    if (rest.empty() || rest.front() != '#') continue;
    rest.remove_prefix(1);
    skipBlanks();
    std::size_t n = 0;
    while (n < rest.size() && IsWordChar(rest[n])) ++n;
    const std::string directive(rest.substr(0, n));
    rest.remove_prefix(n);
    if (directive == "include") {
      skipBlanks();
      if (rest.empty() || (rest.front() != '<' && rest.front() != '"')) continue;
      const bool angled = rest.front() == '<';
      rest.remove_prefix(1);
      const auto end = rest.find(angled ? '>' : '"');
      if (end == std::string_view::npos) continue;
      scan.includes.push_back({angled, std::string(rest.substr(0, end)), number});
    } else if (directive == "if" || directive == "ifdef" || directive == "ifndef" || directive == "elif") {
      const auto words = Words(rest);
      if (std::any_of(words.begin(), words.end(), [](const std::string& w) { return kOsMacros.count(w) != 0; })) {
        scan.osConditions.push_back(number);
      }
    }
  }
  return scan;
}

// Every refusal of one file, as "path:line: what".
std::vector<std::string> CheckFile(const fs::path& root, const std::string& path, const std::string& text) {
  std::vector<std::string> refusals;
  const Place from = PlaceOf(path);
  if (from.zone == Zone::kOther) return refusals;
  const Scan scan = ScanText(text);
  for (const auto& inc : scan.includes) {
    const std::string where = path + ":" + std::to_string(inc.line) + ": #include " +
                              (inc.angled ? "<" + inc.name + ">" : "\"" + inc.name + "\"") + " ";
    if (inc.angled) {
      if (!IsPortableSystemHeader(inc.name) && !MayUseOperatingSystem(from)) {
        refusals.push_back(where + "is an operating-system header outside platform/");
      }
      continue;
    }
    // Project includes are written from the root; one next to the file is accepted too.
    std::string target = inc.name;
    if (!root.empty() && !fs::exists(root / target)) {
      const auto beside = (fs::path(path).parent_path() / inc.name).lexically_normal().generic_string();
      if (fs::exists(root / beside)) target = beside;
    }
    if (auto why = ProjectIncludeRefused(from, PlaceOf(target))) refusals.push_back(where + *why);
  }
  if (!MayUseOperatingSystem(from)) {
    for (int line : scan.osConditions) {
      refusals.push_back(path + ":" + std::to_string(line) + ": asks for an operating system outside platform/");
    }
  }
  return refusals;
}

struct TreeResult {
  std::map<Zone, int> filesPerZone;
  std::vector<std::string> refusals;
};

TreeResult CheckTree(const fs::path& root) {
  TreeResult result;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const auto rel = fs::relative(entry.path(), root).generic_string();
    if (rel.starts_with(".git") || rel.starts_with("build")) continue;  // checkouts and build trees
    if (!entry.is_regular_file()) continue;
    const auto ext = entry.path().extension().string();
    if (ext != ".h" && ext != ".cpp" && ext != ".hpp") continue;
    const Place place = PlaceOf(rel);
    if (place.zone == Zone::kOther) continue;
    ++result.filesPerZone[place.zone];
    std::ifstream in(entry.path());
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    for (auto& r : CheckFile(root, rel, text)) result.refusals.push_back(std::move(r));
  }
  std::sort(result.refusals.begin(), result.refusals.end());
  return result;
}

TEST(IncludeRules, TheTreeKeepsThem) {
  TreeResult result = CheckTree(HESTARA_SOURCE_DIR);
  // The scan saw the layers (a wrong root would find nothing and pass).
  for (Zone zone : {Zone::kHestara, Zone::kPlatform, Zone::kPlatformOs, Zone::kProgram, Zone::kTool, Zone::kFakes,
                    Zone::kUnitTests, Zone::kSystemTests}) {
    EXPECT_GT(result.filesPerZone[zone], 0) << "no files of zone " << static_cast<int>(zone);
  }
  std::string listing;
  for (const auto& r : result.refusals) listing += "  " + r + "\n";
  EXPECT_TRUE(result.refusals.empty()) << result.refusals.size() << " include(s) break the layers:\n" << listing;
}

struct Case {
  const char* file;
  const char* line;
  bool refused;
};

// The rules themselves, one row each, so that the check above cannot pass by
// accepting everything.
TEST(IncludeRules, RefuseWhatPointsUpOrReachesTheSystem) {
  const Case cases[] = {
      // down the layers
      {"gantrel/link/engine.cpp", "#include \"hestara/protocol/codes.h\"", false},
      {"gantrel/link/engine.cpp", "#include \"platform/serial.h\"", false},
      {"gantrel/main.cpp", "#include \"simulator/runner.h\"", false},
      {"gantrel/main.cpp", "#include \"platform/platform_factory.h\"", false},
      {"gantrel/logs/log.cpp", "#include \"bridge_common/event_log_writer.h\"", false},
      {"bridge_common/x.cpp", "#include \"platform/files.h\"", false},
      {"simulator/runner.cpp", "#include \"platform/pseudo_terminal.h\"", false},
      {"platform/settings_helpers.h", "#include \"hestara/strings/string_table.h\"", false},
      {"platform/posix/posix_serial_port.cpp", "#include \"platform/serial.h\"", false},
      {"tools/zorvctl/send.cpp", "#include \"gantrel/program/client_messages.h\"", false},
      {"tools/zorvctl/send.cpp", "#include \"tools/zorvctl/bridge_client.h\"", false},
      {"tests/gantrel/link/engine_test.cpp", "#include \"tests/fakes/fake_windows.h\"", false},
      {"tests/fakes/fake_comms_log.h", "#include \"bridge_common/comms_log.h\"", false},
      // up the layers or across them
      {"hestara/protocol/codes.h", "#include \"platform/window_system.h\"", true},
      {"hestara/protocol/codes.h", "#include \"gantrel/link/engine.h\"", true},
      {"platform/window_system.h", "#include \"gantrel/program/msg_interface.h\"", true},
      {"platform/posix/endpoint.cpp", "#include \"simulator/frame.h\"", true},
      {"simulator/runner.cpp", "#include \"gantrel/link/engine.h\"", true},
      {"bridge_common/x.cpp", "#include \"gantrel/logs/log.h\"", true},
      {"bridge_common/x.cpp", "#include \"simulator/runner.h\"", true},
      {"gantrel/logs/log.cpp", "#include \"brevlin/screen_text.h\"", true},
      {"gantrel/logs/log.cpp", "#include \"tools/zorvctl/bridge_client.h\"", true},
      {"gantrel/logs/log.cpp", "#include \"tests/fakes/fake_windows.h\"", true},
      {"tools/rv22t-sim/main.cpp", "#include \"tools/zorvctl/bridge_client.h\"", true},
      {"tests/fakes/fake_windows.h", "#include \"tests/gantrel/program/program_fakes.h\"", true},
      {"tests/gantrel/x_test.cpp", "#include \"tests/e2e/sim_process.h\"", true},
      {"bench/e2e_bench.cpp", "#include \"tests/gantrel/link/helpers.h\"", true},
      {"tests/e2e/sim_program_test.cpp", "#include \"tests/sim/raw_line.h\"", false},
      {"bench/mqtt_bench.cpp", "#include \"tests/support/free_port.h\"", false},
      {"tests/e2e/sim_process.h", "#include \"tests/support/temp_dir.h\"", false},
      {"tests/brevlin/x_test.cpp", "#include \"tests/support/temp_dir.h\"", true},
      {"gantrel/link/engine.cpp", "#include \"docs/nothing.h\"", true},
      // the operating system's folder
      {"gantrel/main.cpp", "#include \"platform/posix/posix_window_system.h\"", true},
      {"tools/zorvctl/settings.cpp", "#include \"platform/posix/settings_store.h\"", true},
      {"tests/gantrel/x_test.cpp", "#include \"platform/posix/posix_file_system.h\"", true},
      {"tests/fakes/fake_files.h", "#include \"platform/posix/posix_file_system.h\"", true},
      {"platform/platform_factory.h", "#include \"platform/posix/services.h\"", true},
      {"platform/posix/services.h", "#include \"platform/win32/services.h\"", true},
      {"platform/posix/services.h", "#include \"platform/posix/settings_store.h\"", false},
      {"tests/platform/serial_port_test.cpp", "#include \"platform/posix/posix_serial_port.h\"", false},
      {"tests/e2e/endpoint_test.cpp", "#include \"platform/posix/wire.h\"", false},
      {"fuzz/frame_fuzz.cpp", "#include \"platform/posix/wire.h\"", false},
      // operating-system headers
      {"gantrel/link/port_hestara.cpp", "#include <unistd.h>", true},
      {"hestara/formats/status_file.cpp", "#include <sys/stat.h>", true},
      {"platform/serial.h", "#include <termios.h>", true},
      {"simulator/runner.cpp", "#include <poll.h>", true},
      {"tools/zorvctl/main.cpp", "#include <windows.h>", true},
      {"tests/fakes/fake_clock.h", "#include <pthread.h>", true},
      {"tests/gantrel/x_test.cpp", "#include <spawn.h>", true},
      {"gantrel/link/port_hestara.cpp", "#include <thread>", false},
      {"gantrel/logs/log.cpp", "#include <cstdarg>", false},
      {"hestara/formats/eastern_time.cpp", "#include <time.h>", false},
      {"tools/zorvctl/main.cpp", "#include <CLI/CLI.hpp>", false},
      {"tests/gantrel/x_test.cpp", "#include <gmock/gmock.h>", false},
      {"platform/posix/posix_serial_port.cpp", "#include <termios.h>", false},
      {"platform/win32/win32_serial_port.cpp", "#include <windows.h>", false},
      {"tests/platform/serial_port_test.cpp", "#include <pty.h>", false},
      {"bench/e2e_bench.cpp", "#include <spawn.h>", false},
      // conditions on an operating system
      {"gantrel/main.cpp", "#ifdef _WIN32", true},
      {"hestara/protocol/codes.h", "#if defined(__linux__) && X", true},
      {"tests/fakes/fake_files.cpp", "#ifndef _MSC_VER", true},
      {"platform/posix/endpoint.cpp", "#ifdef __linux__", false},
      {"gantrel/main.cpp", "#ifdef HESTARA_SANITIZED", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + ": " + c.line);
    // The root is left out, so the include is taken exactly as written.
    const auto refusals = CheckFile({}, c.file, std::string(c.line) + "\n");
    EXPECT_EQ(!refusals.empty(), c.refused) << (refusals.empty() ? "" : refusals.front());
  }
}

}  // namespace
