#pragma once
// The link's trace lines: string-table texts of Gantrel's table, formatted and
// queued on the communications log. A link without a log traces nothing.
//
// While a byte is on its way (read and being answered, or handed to the
// writer) the link holds its lines: they are kept here in the order traced
// and queued on the log when the hold ends, so the log's work comes after the
// byte has gone out. Any thread may trace, hold or end the hold; the lines
// reach the log in the order they were traced either way.
//
// The trace is also a communications log itself (ICommsLog): the parts that
// run while a byte is handled (the decoder, the status store, the macros of
// the input thread) write through it, so their lines join the same hold and
// come after the lines of the byte that caused them. Lines that the main
// thread writes at once (WriteOutputLine, DisplayCommand) and the debug
// window's operations go straight to the log.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "gantrel/logs/comms_log.h"
#include "hestara/strings/string_table.h"

namespace gantrel {

class LinkTrace final : public ICommsLog {
 public:
  // A hold never keeps more than this many lines: beyond it they are queued.
  static constexpr std::size_t kMaxKept = 256;

  explicit LinkTrace(ICommsLog* log) : log_(log) {}
  ~LinkTrace() override { EndHold(); }
  LinkTrace(const LinkTrace&) = delete;
  LinkTrace& operator=(const LinkTrace&) = delete;

  // The text of the entry, unchanged.
  void Line(TextOrId::Id id) { Text(table_.Get(id)); }
  // The entry as a printf format with the arguments.
  template <typename... Args>
  void Format(TextOrId::Id id, Args... args) {
    if (!log_) return;
    std::lock_guard<std::mutex> guard(lock_);
    if (!bHeld_) {
      log_->FormatOutput(table_.Get(id).data(), args...);
      return;
    }
    char buffer[512];
    const int n = std::snprintf(buffer, sizeof buffer, table_.Get(id).data(), args...);
    if (n >= 0) KeepLocked(buffer);
  }
  void Text(std::string_view text) {
    if (!log_) return;
    std::lock_guard<std::mutex> guard(lock_);
    if (bHeld_) {
      KeepLocked(text);
    } else {
      log_->HandleOutput(text);
    }
  }
  // A line holding one space: separates groups of lines.
  void Separator() { Text(" "); }
  std::string_view Get(TextOrId::Id id) const { return table_.Get(id); }

  void Hold() {
    std::lock_guard<std::mutex> guard(lock_);
    bHeld_ = log_ != nullptr;
  }
  // Queues every kept line, in order.
  void EndHold() {
    std::lock_guard<std::mutex> guard(lock_);
    bHeld_ = false;
    QueueKeptLocked();
  }
  bool Held() const {
    std::lock_guard<std::mutex> guard(lock_);
    return bHeld_;
  }

  // ICommsLog: the queued lines go through the hold.
  void FormatOutput(const char* format, ...) override __attribute__((format(printf, 2, 3))) {
    if (!log_) return;
    char buffer[512];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (n >= 0) Text(buffer);
  }
  void HandleOutput(TextOrId value) override {
    if (!log_) return;
    std::lock_guard<std::mutex> guard(lock_);
    if (!bHeld_) {
      log_->HandleOutput(value);
    } else if (!value.IsId()) {
      KeepLocked(value.text);
    } else if (table_.Has(value.id)) {
      KeepLocked(table_.Get(value.id));
    }
  }
  int DisplayBinData(TextOrId header, const std::uint8_t* bytes, int count) override {
    if (!log_) return 1;
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (!bHeld_) return log_->DisplayBinData(header, bytes, count);
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string line(header.IsId() ? table_.Get(header.id) : header.text);
    for (int i = 0; bytes != nullptr && i < count; ++i) {
      line += kHex[bytes[i] >> 4];
      line += kHex[bytes[i] & 0x0F];
      line += ' ';
    }
    Text(line);
    return 1;
  }
  // Main thread only: written at once, never held.
  void WriteOutputLine(std::string_view text, bool separator) override {
    if (log_) log_->WriteOutputLine(text, separator);
  }
  void DisplayCommand(const hestara::CCommand& request) override {
    if (log_) log_->DisplayCommand(request);
  }
  int ToggleDebugWindow() override { return log_ ? log_->ToggleDebugWindow() : 0; }
  void ShowDebugWindow() override {
    if (log_) log_->ShowDebugWindow();
  }
  void HideDebugWindow() override {
    if (log_) log_->HideDebugWindow();
  }

 private:
  void KeepLocked(std::string_view text) {
    if (kept_.size() >= kMaxKept) QueueKeptLocked();
    kept_.emplace_back(text);
  }
  void QueueKeptLocked() {
    for (const auto& line : kept_) log_->HandleOutput(std::string_view(line));
    kept_.clear();
  }

  ICommsLog* log_;
  hestara::GantrelStringTable table_;
  mutable std::mutex lock_;
  bool bHeld_ = false;
  std::vector<std::string> kept_;
};

}  // namespace gantrel
