#pragma once
// The communications log as the code under test writes to it: every call is
// kept as an entry, in order, from any thread. Ids are resolved through the
// bridge's string table, formats expanded (at most 255 characters, as the
// log's contract says). A test that keeps one journal of several fakes hands
// in onEntry, which sees each entry as it is made.
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "gantrel/logs/comms_log.h"
#include "hestara/strings/string_table.h"

namespace hestara::fakes {

class FakeCommsLog : public gantrel::ICommsLog {
 public:
  enum class Kind {
    kFormat,   // FormatOutput: text is the expanded line, format the format
    kText,     // HandleOutput with a text
    kId,       // HandleOutput with a string id: id, and text its string
    kBinary,   // DisplayBinData: header (id or text) and bytes
    kLine,     // WriteOutputLine: text and separator
    kCommand,  // DisplayCommand: command and bytes of the request
    kDebugWindow,  // ToggleDebugWindow / ShowDebugWindow / HideDebugWindow: text "toggle", "show", "hide"
  };
  struct Entry {
    Kind kind = Kind::kText;
    std::string text;
    std::string format;
    int id = 0;  // kId, and a kBinary header given by id (0: a text header)
    std::vector<std::uint8_t> bytes;
    std::uint8_t command = 0;
    bool separator = false;
  };

  FakeCommsLog() = default;

  void FormatOutput(const char* format, ...) override __attribute__((format(printf, 2, 3)));
  void HandleOutput(gantrel::TextOrId value) override;
  int DisplayBinData(gantrel::TextOrId header, const std::uint8_t* bytes, int count) override;
  void WriteOutputLine(std::string_view text, bool separator) override;
  void DisplayCommand(const hestara::CCommand& request) override;
  int ToggleDebugWindow() override;
  void ShowDebugWindow() override;
  void HideDebugWindow() override;

  // --- for the test ---
  std::vector<Entry> Entries() const;
  // The text lines (formats, texts, ids and written lines) in order.
  std::vector<std::string> Lines() const;
  // Every line as the log writes it: the text lines, and each binary
  // entry as its header followed by each byte in lower-case hex and a space.
  std::vector<std::string> Written() const;
  int Count(const std::string& line) const;
  // Index in Lines() of the first line equal to text at or after from; -1 if none.
  int Find(const std::string& text, int from = 0) const;
  void Clear();
  // Upper-case hex digits of one byte ("0A").
  static std::string Hex(std::uint8_t byte);

  // Sees every entry as it is made, on the caller's thread (set before use).
  std::function<void(const Entry&)> onEntry;
  // What ToggleDebugWindow answers.
  int toggleResult = 0;

 private:
  void Add(Entry entry);
  std::string TextOf(gantrel::TextOrId value) const;

  const GantrelStringTable strings_;
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
};

// The log above, its lines as the tests of the logs name them:
// "#ID" for a string id, "format:FORMAT" for a format (its arguments left
// out), a binary line as its header ("#ID:" or the text) and lower-case hex.
class RecordingLog : public FakeCommsLog {
 public:
  std::vector<std::string> Lines() const {
    static constexpr char kHex[] = "0123456789abcdef";
    std::vector<std::string> lines;
    for (const auto& e : Entries()) {
      switch (e.kind) {
        case Kind::kFormat: lines.push_back("format:" + e.format); break;
        case Kind::kId: lines.push_back("#" + std::to_string(e.id)); break;
        case Kind::kText:
        case Kind::kLine: lines.push_back(e.text); break;
        case Kind::kBinary: {
          std::string line = e.id != 0 ? "#" + std::to_string(e.id) + ":" : e.text;
          for (auto byte : e.bytes) {
            line += kHex[byte >> 4];
            line += kHex[byte & 15];
            line += ' ';
          }
          lines.push_back(std::move(line));
          break;
        }
        default: break;
      }
    }
    return lines;
  }
};

}  // namespace hestara::fakes
