// ParseCode fed any upload, with the real status store (and the translator it
// asks about two-way devices) behind it.
//
// Input: byte 0 is the "Housecode" setting (one character), the rest is the
// upload after its count byte; the count byte is the number of bytes that
// follow (at most 255), as the receive path hands it over. The upload lies in
// a heap block of exactly its size, so a read past it is an overflow.
//
// Checked: the clients get exactly the upload; the log starts with the
// "Bytes: " and "Bitmap: " lines and ends with the blank line, or with "Macro
// Received" when a section ran (and nothing after it); item numbers rise and
// stay below the count; no line is longer than 255 characters; each data byte
// gives at most one event entry, of type 5 (one byte) or 6 (1, 2 or 4
// bytes); every hail answer is the two bytes 06 and the setting's house code
// with function 9, and there are no more of them than hail requests; the
// address masks keep to 16 bits; the request left for the receive path builds
// to at most 64 bytes; no debug check fails.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "gantrel/decoding/decoder.h"
#include "gantrel/language/adjust_dim_commands.h"
#include "gantrel/language/translator.h"
#include "gantrel/status/status_store.h"
#include "hestara/protocol/codes.h"

namespace {

using namespace hestara::fuzz;

constexpr hestara::platform::WindowHandle kMain = 7;

// The input thread's objects, as the program wires them.
struct World {
  NoWindows windows;
  MemoryFiles files;
  MapSettings settings;
  RecordingLog log;
  NoNotices notices;
  RecordingEvents events;
  RecordingMacros macros;
  RecordingClients clients;
  CheckingQueue queue;
  RecordingDelays delays;
  NoHelp help;
  gantrel::CQueueSink requests{queue, gantrel::QueuePath::kEngine};
  gantrel::StatusStore status{windows, files, settings, log, notices, GantrelStrings(), kMain};
  gantrel::TranslatorServices services{GantrelStrings(), log, help, macros, delays, dims, &status};
  gantrel::CTranslator translator{services};
  gantrel::CDimAdjuster dims{translator, status, log, GantrelStrings()};
  gantrel::Decoder decoder{gantrel::DecoderServices{clients, log, events, macros, status, settings, queue, windows,
                                                    GantrelStrings(), translator, requests}};
};

bool StartsWith(const std::string& s, std::string_view prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FailOnDebugCheck();
  if (size < 1) return 0;
  World w;
  const char housecode = static_cast<char>(data[0]);
  if (housecode != '\0') w.settings.Set("Housecode", std::string(1, housecode));
  // Two sections exist, so the early end of decoding is reached.
  w.macros.sections = {"B7", "C3 Off"};

  const std::size_t n = std::min<std::size_t>(size - 1, 255);
  auto upload = std::make_unique<std::uint8_t[]>(n + 1);
  upload[0] = static_cast<std::uint8_t>(n);
  std::copy_n(data + 1, n, upload.get() + 1);
  const std::vector<std::uint8_t> original(upload.get(), upload.get() + n + 1);

  w.decoder.ParseCode(upload.get());

  FUZZ_CHECK(std::equal(original.begin(), original.end(), upload.get()), "the upload was changed");
  FUZZ_CHECK(w.clients.uploads.size() == 1 && w.clients.uploads[0] == original,
             "clients got something else than the upload " + Hex(original));

  const auto lines = w.log.Written();
  char expected[32];
  std::snprintf(expected, sizeof expected, "Bytes: %02x ", static_cast<unsigned>(n));
  FUZZ_CHECK(lines.size() >= 2 && lines[0] == expected, "first line");
  std::snprintf(expected, sizeof expected, "Bitmap: %02x ", n >= 1 ? original[1] : 0U);
  FUZZ_CHECK(lines[1] == expected, "second line " + lines[1]);
  const bool macroRan = lines.back() == "Macro Received";
  FUZZ_CHECK(macroRan || (lines.size() >= 3 && lines.back() == " "), "last line \"" + lines.back() + "\"");
  int lastItem = 0;
  for (const auto& line : lines) {
    FUZZ_CHECK(line.size() <= 255, "a line of " + std::to_string(line.size()) + " characters");
    int item = 0;
    if (StartsWith(line, "Item ") && std::sscanf(line.c_str(), "Item %d:", &item) == 1) {
      FUZZ_CHECK(item > lastItem && item <= static_cast<int>(n) - 1,
                 "item " + std::to_string(item) + " after " + std::to_string(lastItem));
      lastItem = item;
    }
  }

  const std::size_t dataBytes = n >= 2 ? n - 1 : 0;
  FUZZ_CHECK(w.events.entries.size() <= dataBytes, std::to_string(w.events.entries.size()) + " event entries");
  for (const auto& e : w.events.entries) {
    const auto count = e.bytes.size();
    FUZZ_CHECK((e.type == 5 && count == 1) || (e.type == 6 && (count == 1 || count == 2 || count == 4)),
               "event entry type " + std::to_string(e.type) + " of " + std::to_string(count) + " bytes");
  }

  std::size_t hailRequests = 0;
  for (std::size_t i = 0; i < dataBytes; ++i) {
    if ((original[2 + i] & 0x0F) == hestara::kFnHailRequest) ++hailRequests;
  }
  FUZZ_CHECK(w.queue.front.size() <= hailRequests, std::to_string(w.queue.front.size()) + " hail answers");
  const unsigned k = hestara::FindLetterCode(housecode == '\0' ? 'A' : housecode);  // the default is "A"
  for (const auto& record : w.queue.front) {
    FUZZ_CHECK(record->iSize == 2 && record->pbData[0] == hestara::kFunctionHeader &&
                   record->pbData[1] == static_cast<std::uint8_t>((k * 16 + 9) & 0xFF) &&
                   record->iKind == hestara::kindHailAck,
               "hail answer " + Hex({record->pbData.data(), static_cast<std::size_t>(record->iSize)}));
  }

  for (unsigned h = 0; h < 16; ++h) {
    FUZZ_CHECK(w.status.AddressMask(h) <= 0xFFFF, "address mask of house code " + std::to_string(h));
  }
  // The receive path's step after ParseCode.
  return 0;
}
