#pragma once
// What the fuzz targets share: the property check that stops a run, and small
// in-memory stand-ins of the collaborators, each recording what it was asked
// so the targets can check it. Nothing here uses a test framework: every
// target is a libFuzzer program on its own.
#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gantrel/decoding/rx_buffer_sink.h"
#include "gantrel/language/collaborators.h"
#include "gantrel/link/command_queue.h"
#include "gantrel/logs/comms_log.h"
#include "bridge_common/settings_reader.h"
#include "bridge_common/notices.h"
#include "hestara/protocol/command.h"
#include "hestara/protocol/debug_check.h"
#include "hestara/protocol/event_sink.h"
#include "hestara/strings/string_table.h"
#include "platform/files.h"
#include "platform/window_system.h"
#include "tests/fakes/fake_comms_log.h"
#include "tests/fakes/fake_files.h"
#include "tests/fakes/memory_fakes.h"
#include "tests/fakes/fake_windows.h"

namespace hestara::fuzz {

// A property that does not hold: print it and abort, which libFuzzer reports
// as a crash and saves the input that caused it.
[[noreturn]] inline void Fail(const char* file, int line, const char* condition, const std::string& detail) {
  std::fprintf(stderr, "%s:%d: property failed: %s%s%s\n", file, line, condition, detail.empty() ? "" : ": ",
               detail.c_str());
  std::abort();
}

#define FUZZ_CHECK(condition, detail)                                                     \
  do {                                                                                    \
    if (!(condition)) ::hestara::fuzz::Fail(__FILE__, __LINE__, #condition, (detail));    \
  } while (false)

inline std::string Hex(std::span<const std::uint8_t> bytes) {
  std::string out;
  char t[4];
  for (std::uint8_t b : bytes) {
    std::snprintf(t, sizeof t, "%02x ", b);
    out += t;
  }
  return out;
}

inline const GantrelStringTable& GantrelStrings() {
  static const GantrelStringTable table;
  return table;
}

// Every failed debug check counts as a finding: code that is fed outside
// bytes must refuse them before a check fires. Install once per process.
inline void FailOnDebugCheck() {
  static const bool installed = [] {
    SetDebugOutput([](std::string_view condition) {
      Fail(__FILE__, __LINE__, "no debug check fails", std::string(condition));
    });
    return true;
  }();
  (void)installed;
}

// A transmission record built from a request as the link builds it: 1 to 64
// bytes, chunk ends rising from 0 to the size.
inline void CheckBuilds(const CCommand& request, const std::string& context) {
  CPortCommand record;
  const bool built = record.BuildFrom(request, nullptr);
  FUZZ_CHECK(built, context + ": bCommand " + std::to_string(request.bCommand) + " builds nothing");
  FUZZ_CHECK(record.iSize >= 1 && record.iSize <= kMaxTransmission,
             context + ": record of " + std::to_string(record.iSize) + " bytes");
  const int chunks = record.ChunkCount();
  FUZZ_CHECK(record.iChunkEnd[0] == 0 && chunks >= 1 && record.iChunkEnd[static_cast<std::size_t>(chunks)] == record.iSize,
             context + ": chunk ends do not cover the record");
}

// The communications log: every line as text.
using RecordingLog = hestara::fakes::FakeCommsLog;

// The link's queue: checks that each request builds a sound record, keeps it
// and sets bCommand to 100 as the link does.
class CheckingQueue : public gantrel::ICommandQueue {
 public:
  long QueueMessage(CCommand& request) override { return Take(request, "QueueMessage"); }
  long QueueMessageFromEngine(CCommand& request) override { return Take(request, "QueueMessageFromEngine"); }
  void QueueAtFront(std::unique_ptr<CPortCommand> record) override { front.push_back(std::move(record)); }

  std::vector<CCommand> queued;
  std::vector<std::unique_ptr<CPortCommand>> front;
  int calls = 0;

 private:
  long Take(CCommand& request, const char* path) {
    ++calls;
    if (request.bCommand == kCmdNone) return 0;
    FUZZ_CHECK(request.bSize <= kMaxRequestData, std::string(path) + ": bSize " + std::to_string(request.bSize));
    CheckBuilds(request, path);
    queued.push_back(request);
    request.bCommand = kCmdNone;
    return 0;
  }
};

class RecordingMacros : public gantrel::IMacroRunner {
 public:
  // Sections that "exist": ReadMacro answers 1 for them.
  std::vector<std::string> sections;
  std::vector<std::string> asked;
  int ReadMacro(const char* pszCommand, char, const std::uint8_t*, gantrel::IRequestSink&) override {
    asked.emplace_back(pszCommand);
    for (const auto& s : sections) {
      if (s == pszCommand) return 1;
    }
    return 0;
  }
};

class RecordingDelays : public gantrel::IDelayHandler {
 public:
  std::vector<std::string> lines;
  int RelativeDelayFile(const char* pszCommand, const char*) override {
    lines.emplace_back(pszCommand);
    return 1;
  }
};

class NoHelp : public gantrel::IHelpViewer {
 public:
  int calls = 0;
  void ShowHelpKeyword(const char*, const char*) override { ++calls; }
};

class RecordingHouseStatus : public gantrel::IHouseStatus {
 public:
  std::vector<std::uint8_t> functions;
  void UpdateWholeHouse(std::uint8_t bFunction) override { functions.push_back(bFunction); }
};

// Levels of the status table, a fixed spread of values the "Dim To" pass
// treats differently (off, partial, full, relative, unknown).
class TableLevels : public gantrel::IDeviceLevels {
 public:
  TableLevels() {
    static constexpr std::uint8_t kSpread[] = {0, 30, 80, 105, 210, 254, 255, 17, 100, 200};
    for (int i = 0; i < 256; ++i) {
      rows[0][static_cast<std::size_t>(i)] = kSpread[i % 10];
      rows[2][static_cast<std::size_t>(i)] = kSpread[(i * 7 + 3) % 10];
    }
  }
  void LockLevels() override {}
  void UnlockLevels() override {}
  std::uint8_t Level(int row, int index) override {
    FUZZ_CHECK(row >= 0 && row < 4 && index >= 0 && index < 256,
               "level row " + std::to_string(row) + " index " + std::to_string(index));
    return rows[static_cast<std::size_t>(row)][static_cast<std::size_t>(index)];
  }
  void SetLevel(int row, int index, std::uint8_t value) override {
    FUZZ_CHECK(row >= 0 && row < 4 && index >= 0 && index < 256,
               "level row " + std::to_string(row) + " index " + std::to_string(index));
    rows[static_cast<std::size_t>(row)][static_cast<std::size_t>(index)] = value;
  }
  std::uint8_t rows[4][256] = {};
};

class RecordingEvents : public IEventSink {
 public:
  struct Entry {
    std::uint8_t type;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<Entry> entries;
  int TimeStamp(std::uint8_t bFunction, const std::uint8_t* lpbMessage, std::uint8_t bNumBytes) override {
    entries.push_back({bFunction, std::vector<std::uint8_t>(lpbMessage, lpbMessage + bNumBytes)});
    return 1;
  }
};

class RecordingClients : public gantrel::IRxBufferSink {
 public:
  std::vector<std::vector<std::uint8_t>> uploads;
  int PostRxBuffer(const std::uint8_t* buffer) override {
    uploads.emplace_back(buffer, buffer + buffer[0] + 1);
    return 1;
  }
};

// The settings reader on a map (tests/fakes), its files in "/w/".
class MapSettings : public hestara::fakes::MapSettings {
 public:
  MapSettings() : hestara::fakes::MapSettings("/w/") {}
};

class NoNotices : public bridge_common::INotices {
 public:
  int count = 0;
  void SystemMessage(hestara::CommonStringId, hestara::CommonStringId, const char*, int) override { ++count; }
  void SystemMessage(hestara::CommonStringId, int, std::string_view, int) override { ++count; }
};

// Windows: none exist; posted jobs are counted and dropped.
// No other program's window: sends find nothing, posts and jobs wait unrun
// (the one window system fake of tests/fakes/).
using NoWindows = hestara::fakes::FakeWindowSystem;

// Files kept in memory (the one file fake of tests/fakes/); only whole-file
// reads and replacements are served, so an input never opens a file.
class MemoryFiles : public hestara::fakes::FakeFiles {
 public:
  std::unique_ptr<platform::IFile> Open(const std::string&, platform::FileMode, bool) override { return nullptr; }
  // The largest maxBytes asked for.
  std::size_t LargestRead() const {
    std::size_t largest = 0;
    for (const auto& read : reads()) largest = std::max(largest, read.second);
    return largest;
  }
};

}  // namespace hestara::fuzz
