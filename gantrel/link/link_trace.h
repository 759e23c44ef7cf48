#pragma once
// The link's trace lines: string-table texts of Gantrel's table, formatted and
// queued on the communications log. A link without a log traces nothing.
#include <string_view>

#include "gantrel/logs/comms_log.h"
#include "hestara/strings/string_table.h"

namespace gantrel {

class LinkTrace {
 public:
  explicit LinkTrace(ICommsLog* log) : log_(log), table_(hestara::Program::kGantrel) {}

  // The text of the entry, unchanged.
  void Line(int id) {
    if (log_) log_->HandleOutput(table_.Get(id));
  }
  // The entry as a printf format with the arguments.
  template <typename... Args>
  void Format(int id, Args... args) {
    if (log_) log_->FormatOutput(table_.Get(id).data(), args...);
  }
  void Text(std::string_view text) {
    if (log_) log_->HandleOutput(text);
  }
  // A line holding one space: separates groups of lines.
  void Separator() {
    if (log_) log_->FormatOutput(" ");
  }
  std::string_view Get(int id) const { return table_.Get(id); }

 private:
  ICommsLog* log_;
  hestara::StringTable table_;
};

}  // namespace gantrel
