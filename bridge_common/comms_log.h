#pragma once
// The communications log as its writers in both bridges see it ("comms.log"
// and the debug window). Any thread may queue lines; the main thread writes
// them.
#include <cstdint>
#include <string_view>

#include "hestara/strings/string_id.h"

namespace hestara {
class CCommand;
}

namespace gantrel {

// A header or line given either as a string-table id or a text.
struct TextOrId {
  using Id = hestara::StringId<hestara::Program::kGantrel>;
  TextOrId(Id id) : id(id) {}                     // NOLINT: ids read naturally at call sites
  TextOrId(hestara::CommonStringId id) : id(id) {}  // NOLINT
  TextOrId(const char* t) : text(t) {}            // NOLINT
  TextOrId(std::string_view t) : text(t) {}       // NOLINT
  Id id{0};
  std::string_view text;
  bool IsId() const { return text.data() == nullptr; }
};

class ICommsLog {
 public:
  virtual ~ICommsLog() = default;
  // printf-style; queues one line (at most 255 characters).
  virtual void FormatOutput(const char* format, ...) __attribute__((format(printf, 2, 3))) = 0;
  // Queues the text (or the string with that id) unchanged: "%" stays "%".
  virtual void HandleOutput(TextOrId value) = 0;
  // Queues the header followed by each byte as two lower-case hex digits and a space.
  virtual int DisplayBinData(TextOrId header, const std::uint8_t* bytes, int count) = 0;
  // Main thread only: written at once, with a separator line when asked.
  virtual void WriteOutputLine(std::string_view text, bool separator) = 0;
  // Main thread only: the request in hex.
  virtual void DisplayCommand(const hestara::CCommand& request) = 0;
  // The debug window: toggle returns the new shown state (1 shown, 0 hidden).
  virtual int ToggleDebugWindow() = 0;
  virtual void ShowDebugWindow() = 0;
  virtual void HideDebugWindow() = 0;
};

}  // namespace gantrel
