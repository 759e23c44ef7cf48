#pragma once
// The communications log as its writers see it ("comms.log" and the debug
// window). Any thread may queue lines; the main thread writes them.
//
// ICommsLog<P> is a bridge's log: ids are those of program P's string table
// (or the shared ones), so an id of the other program does not compile.
// ICommsText is the part that code of both bridges writes to: texts only.
#include <cstdint>
#include <string_view>

#include "hestara/strings/string_id.h"

namespace hestara {
class CCommand;
}

namespace bridge_common {

// A header or line given either as a string-table id of program P or a text.
template <hestara::Program P>
struct TextOrId {
  using Id = hestara::StringId<P>;
  TextOrId(Id id) : id(id) {}                       // NOLINT: ids read naturally at call sites
  TextOrId(hestara::CommonStringId id) : id(id) {}  // NOLINT
  TextOrId(const char* t) : text(t) {}              // NOLINT
  TextOrId(std::string_view t) : text(t) {}         // NOLINT
  Id id{0};
  std::string_view text;
  bool IsId() const { return text.data() == nullptr; }
};

class ICommsText {
 public:
  virtual ~ICommsText() = default;
  // Queues the text unchanged: "%" stays "%".
  virtual void HandleOutputText(std::string_view text) = 0;
  // Main thread only: written at once, with a separator line when asked.
  virtual void WriteOutputLine(std::string_view text, bool separator) = 0;
};

template <hestara::Program P>
class ICommsLog : public ICommsText {
 public:
  // printf-style; queues one line (at most 255 characters).
  virtual void FormatOutput(const char* format, ...) __attribute__((format(printf, 2, 3))) = 0;
  // Queues the text (or the string with that id) unchanged: "%" stays "%".
  virtual void HandleOutput(TextOrId<P> value) = 0;
  // Queues the header followed by each byte as two lower-case hex digits and a space.
  virtual int DisplayBinData(TextOrId<P> header, const std::uint8_t* bytes, int count) = 0;
  // Main thread only: the request in hex.
  virtual void DisplayCommand(const hestara::CCommand& request) = 0;
  // The debug window: toggle returns the new shown state (1 shown, 0 hidden).
  virtual int ToggleDebugWindow() = 0;
  virtual void ShowDebugWindow() = 0;
  virtual void HideDebugWindow() = 0;

  void HandleOutputText(std::string_view text) final { HandleOutput(TextOrId<P>(text)); }
};

}  // namespace bridge_common
