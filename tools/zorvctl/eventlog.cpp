// zorvctl eventlog [FILE]: the entries of the event log "zorv.log", oldest
// first, one a line: the wall-clock time the time stamp reads, the entry
// type, the four message bytes in hex and what they mean.
#include <cstdio>
#include <string>

#include "hestara/formats/eastern_time.h"
#include "hestara/formats/event_log_file.h"
#include "hestara/protocol/codes.h"
#include "tools/zorvctl/file_read.h"
#include "tools/zorvctl/subcommand.h"

namespace zorvctl {
namespace {

// The bridge's log is at most 18008 bytes; a foreign file is read up to this
// bound (its last 4 bytes read then are taken as the write offset).
constexpr std::size_t kMaxLogBytes = 1 << 20;

std::string Meaning(const hestara::EventEntry& e) {
  const std::uint8_t b = e.bMessage[0];
  const char letter = hestara::kLetterOrder[b >> 4];
  char text[96];
  if (e.bFunction == hestara::kEntryAddress) {
    std::snprintf(text, sizeof text, "%c%d", letter, hestara::kUnitOfCode[b & 0x0F]);
    return text;
  }
  if (e.bFunction != hestara::kEntryFunction) return "unknown entry type";
  const unsigned f = b & 0x0F;
  const std::string name(hestara::FunctionName(f));
  switch (f) {
    case hestara::kFnDim:
    case hestara::kFnBright:
      std::snprintf(text, sizeof text, "%c %s %u", letter, name.c_str(), static_cast<unsigned>(e.bMessage[1]));
      break;
    case hestara::kFnExtendedCode:
      std::snprintf(text, sizeof text, "%c %s: Device code %d, Data %02x, Command %02x", letter, name.c_str(),
                    hestara::kUnitOfCode[e.bMessage[1] & 0x0F], static_cast<unsigned>(e.bMessage[2]),
                    static_cast<unsigned>(e.bMessage[3]));
      break;
    case hestara::kFnPresetDim0:
    case hestara::kFnPresetDim1: {
      const unsigned h = b >> 4;
      const unsigned reversed = ((h & 1U) << 3) | ((h & 2U) << 1) | ((h & 4U) >> 1) | ((h & 8U) >> 3);
      std::snprintf(text, sizeof text, "%s Value = %u", name.c_str(), (b & 1U) * 16 + reversed);
      break;
    }
    default:
      std::snprintf(text, sizeof text, "%c %s", letter, name.c_str());
      break;
  }
  return text;
}

int Run(const std::string& path) {
  const auto bytes = ReadFileBytes(path, kMaxLogBytes);
  if (!bytes) {
    std::fprintf(stderr, "zorvctl eventlog: cannot read %s\n", path.c_str());
    return 1;
  }
  for (const auto& e : hestara::ParseEventLogEntries(*bytes)) {
    const std::tm t = hestara::EasternWallClock(e.tCurrentTime);
    std::printf("%04d-%02d-%02d %02d:%02d:%02d  %u  %02x %02x %02x %02x  %s\n", t.tm_year + 1900, t.tm_mon + 1,
                t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, static_cast<unsigned>(e.bFunction),
                static_cast<unsigned>(e.bMessage[0]), static_cast<unsigned>(e.bMessage[1]),
                static_cast<unsigned>(e.bMessage[2]), static_cast<unsigned>(e.bMessage[3]), Meaning(e).c_str());
  }
  return 0;
}

const Registration reg("eventlog", [](CLI::App& app, Common&) -> Runner {
  auto* sub = app.add_subcommand("eventlog", "show the event log (zorv.log), oldest entry first");
  auto path = std::make_shared<std::string>("zorv.log");
  sub->add_option("FILE", *path, "the event log (default: zorv.log)");
  return [path] { return Run(*path); };
});

}  // namespace
}  // namespace zorvctl
