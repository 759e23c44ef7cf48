/*
 * Each logging call builds its own Entry and passes it to Add, the one place that appends to
 * entries_. The readers take mutex_ and return copies, so a test can inspect the log while other
 * threads still write. Count and Find search the copy that Lines returns, so an index counts text
 * lines and skips binary, command and window entries. Clear drops the entries but leaves onEntry
 * and toggleResult as they were.
 */
#include "tests/fakes/fake_comms_log.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "hestara/protocol/command.h"

namespace hestara::fakes {

namespace {
constexpr std::size_t kMaxLine = 255;
bool IsTextLine(FakeCommsLog::Kind kind) {
  using Kind = FakeCommsLog::Kind;
  return kind == Kind::kFormat || kind == Kind::kText || kind == Kind::kId || kind == Kind::kLine;
}
}  // namespace

void FakeCommsLog::FormatOutput(const char* format, ...) {
  char buffer[512];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  Entry e;
  e.kind = Kind::kFormat;
  e.format = format;
  // A negative result is a formatting error and is kept as an empty line. Otherwise the buffer is
  // terminated even when cut, and 300 expanded characters are stored as the first 255.
  e.text = n < 0 ? std::string() : std::string(buffer).substr(0, kMaxLine);
  Add(std::move(e));
}

std::string FakeCommsLog::TextOf(gantrel::TextOrId value) const {
  return value.IsId() ? std::string(strings_.Get(value.id)) : std::string(value.text);
}

void FakeCommsLog::HandleOutput(gantrel::TextOrId value) {
  Entry e;
  e.kind = value.IsId() ? Kind::kId : Kind::kText;
  e.id = value.IsId() ? value.id.number() : 0;
  e.text = TextOf(value);
  Add(std::move(e));
}

int FakeCommsLog::DisplayBinData(gantrel::TextOrId header, const std::uint8_t* bytes, int count) {
  Entry e;
  e.kind = Kind::kBinary;
  e.id = header.IsId() ? header.id.number() : 0;
  e.text = TextOf(header);
  // Null or a count of zero or less still records the header, with no bytes.
  if (bytes != nullptr && count > 0) e.bytes.assign(bytes, bytes + count);
  Add(std::move(e));
  return 1;
}

void FakeCommsLog::WriteOutputLine(std::string_view text, bool separator) {
  Entry e;
  e.kind = Kind::kLine;
  e.text = std::string(text);
  e.separator = separator;
  Add(std::move(e));
}

void FakeCommsLog::DisplayCommand(const hestara::CCommand& request) {
  Entry e;
  e.kind = Kind::kCommand;
  e.command = request.bCommand;
  // bSize must not exceed the size of bData, since the range is copied unchecked.
  e.bytes.assign(request.bData.begin(), request.bData.begin() + request.bSize);
  Add(std::move(e));
}

int FakeCommsLog::ToggleDebugWindow() {
  Add(Entry{Kind::kDebugWindow, "toggle"});
  return toggleResult;
}
void FakeCommsLog::ShowDebugWindow() { Add(Entry{Kind::kDebugWindow, "show"}); }
void FakeCommsLog::HideDebugWindow() { Add(Entry{Kind::kDebugWindow, "hide"}); }

void FakeCommsLog::Add(Entry entry) {
  // Called before the lock is taken, so the handler may read this log without deadlock; it does
  // not find the new entry there yet.
  if (onEntry) onEntry(entry);
  std::lock_guard lock(mutex_);
  entries_.push_back(std::move(entry));
}

std::vector<FakeCommsLog::Entry> FakeCommsLog::Entries() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

std::vector<std::string> FakeCommsLog::Lines() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> lines;
  for (const auto& e : entries_) {
    if (IsTextLine(e.kind)) lines.push_back(e.text);
  }
  return lines;
}

std::vector<std::string> FakeCommsLog::Written() const {
  static constexpr char kHex[] = "0123456789abcdef";
  std::lock_guard lock(mutex_);
  std::vector<std::string> lines;
  for (const auto& e : entries_) {
    if (IsTextLine(e.kind)) {
      lines.push_back(e.text);
    } else if (e.kind == Kind::kBinary) {
      std::string line = e.text;
      for (auto b : e.bytes) {
        // High digit first: 0x3B adds "3b ", and the space stays after the last byte too.
        line += kHex[b >> 4];
        line += kHex[b & 15];
        line += ' ';
      }
      lines.push_back(std::move(line));
    }
  }
  return lines;
}

int FakeCommsLog::Count(const std::string& line) const {
  // Lines locks for itself; holding the non-recursive mutex_ here would deadlock.
  const auto lines = Lines();
  return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

int FakeCommsLog::Find(const std::string& text, int from) const {
  const auto lines = Lines();
  // A negative from starts at 0, and one past the end gives -1. Pass the last result plus 1 to
  // find the next match.
  for (int i = std::max(from, 0); i < static_cast<int>(lines.size()); ++i) {
    if (lines[static_cast<std::size_t>(i)] == text) return i;
  }
  return -1;
}

void FakeCommsLog::Clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}

std::string FakeCommsLog::Hex(std::uint8_t byte) {
  char t[3];
  std::snprintf(t, sizeof t, "%02X", byte);
  return t;
}

}  // namespace hestara::fakes
