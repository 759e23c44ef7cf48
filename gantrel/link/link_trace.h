#pragma once
// The link's trace lines: string-table texts of Gantrel's table, formatted and
// queued on the communications log. A link without a log traces nothing.
//
// While a byte is on its way (read and being answered, or handed to the
// writer) the link holds its lines: they are kept here in the order traced
// and queued on the log when the hold ends, so the log's work comes after the
// byte has gone out. Any thread may trace, hold or end the hold; the lines
// reach the log in the order they were traced either way.
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "gantrel/logs/comms_log.h"
#include "hestara/strings/string_table.h"

namespace gantrel {

class LinkTrace {
 public:
  // A hold never keeps more than this many lines: beyond it they are queued.
  static constexpr std::size_t kMaxKept = 256;

  explicit LinkTrace(ICommsLog* log) : log_(log), table_(hestara::Program::kGantrel) {}
  ~LinkTrace() { EndHold(); }
  LinkTrace(const LinkTrace&) = delete;
  LinkTrace& operator=(const LinkTrace&) = delete;

  // The text of the entry, unchanged.
  void Line(int id) { Text(table_.Get(id)); }
  // The entry as a printf format with the arguments.
  template <typename... Args>
  void Format(int id, Args... args) {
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
  std::string_view Get(int id) const { return table_.Get(id); }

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
  hestara::StringTable table_;
  mutable std::mutex lock_;
  bool bHeld_ = false;
  std::vector<std::string> kept_;
};

}  // namespace gantrel
