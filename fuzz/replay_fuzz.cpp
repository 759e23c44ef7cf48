// The replay of a macro notice: PlayEEPROM with any "macro.~mp" (any length)
// and any notice, through the real translator; and the image readers
// (InitiatorLines, MacroElementLines) on an image in a heap block of exactly
// 1024 bytes, so a read past byte 1023 is an overflow.
//
// Input: bytes 0 and 1 are the notice (the two bytes after 0x5B), the rest is
// the file.
//
// Checked: the file is read with at most 1024 bytes asked for; every line goes
// to the translator as traffic already sent (chType 2, bAdjust 1, no
// initiator) and is at most 255 characters; the lines replayed are those the
// image readers find in the image; an initiator line is "%c%d On" or "%c%d
// Off"; an element line is an address list of one house followed by a
// function name, and the translator understands it as that function, house
// and last unit; there are no more element lines than the macro's element
// count; nothing is queued, nothing goes to the scheduler or the macro file,
// and the request is left at 100; no debug check fails.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "gantrel/language/adjust_dim_commands.h"
#include "gantrel/language/translator.h"
#include "gantrel/macros/macro_replay.h"
#include "gantrel/macros/memory_download.h"
#include "hestara/formats/memory_image.h"
#include "hestara/protocol/codes.h"

namespace {

using namespace hestara::fuzz;

// bCommand for each function code as the translator sets it; 100 where the
// language has no request (hail, preset, extended data, status on/off).
constexpr int kCommandOfFunction[16] = {70, 68, 64, 65, 67, 66, 69, 71, 100, 100, 100, 100, 100, 100, 100, 15};

// What a line of the program's own forms must translate to.
struct Expected {
  int bCommand;
  int bHouse;
  int bUnit;
};

bool IsLetter(char c) { return c >= 'A' && c <= 'P'; }

// "A1,A3 On", "A1 Dim 050%", "A1 Extended Code 0231", "A1 On": the house of
// every address, the last unit and the function the name gives.
Expected ExpectedOf(const std::string& line) {
  const auto blank = line.find(' ');
  FUZZ_CHECK(blank != std::string::npos && blank > 0, "no address list in \"" + line + "\"");
  const std::string list = line.substr(0, blank);
  const std::string rest = line.substr(blank + 1);
  const char house = list[0];
  int unit = 0;
  std::size_t at = 0;
  while (at < list.size()) {
    FUZZ_CHECK(list[at] == house && IsLetter(house), "address list \"" + list + "\"");
    std::size_t end = list.find(',', at);
    if (end == std::string::npos) end = list.size();
    unit = std::atoi(list.substr(at + 1, end - at - 1).c_str());
    FUZZ_CHECK(unit >= 1 && unit <= 16 && end - at <= 3, "address list \"" + list + "\"");
    at = end + 1;
  }
  int code = -1;
  for (unsigned c = 0; c < 16 && code < 0; ++c) {
    const std::string name(hestara::FunctionName(c));
    if (rest == name || rest.compare(0, name.size() + 1, name + " ") == 0) code = static_cast<int>(c);
  }
  FUZZ_CHECK(code >= 0, "no function name in \"" + line + "\"");
  return {kCommandOfFunction[code], house - 'A', unit - 1};
}

// Passes every call to the real translator and checks what it was given and
// how it understood the line.
class CheckingTranslator : public gantrel::ITranslator {
 public:
  explicit CheckingTranslator(gantrel::ITranslator& inner) : inner_(inner) {}
  int TranslateCommandLine(char* pszCommand, char chType, char bAdjust, const char* pszMacInitiator,
                           gantrel::IRequestSink& out) override {
    FUZZ_CHECK(pszCommand != nullptr, "no text");
    const std::string line(pszCommand);
    FUZZ_CHECK(chType == 2 && bAdjust == 1 && pszMacInitiator == nullptr,
               "\"" + line + "\" replayed with chType " + std::to_string(chType) + " bAdjust " +
                   std::to_string(bAdjust));
    FUZZ_CHECK(line.size() <= 255, "a line of " + std::to_string(line.size()) + " characters");
    const Expected expected = ExpectedOf(line);
    Capture capture;
    const int result = inner_.TranslateCommandLine(pszCommand, chType, bAdjust, pszMacInitiator, capture);
    FUZZ_CHECK(capture.given <= 1, "\"" + line + "\" gave " + std::to_string(capture.given) + " requests");
    const hestara::CCommand& got = capture.last;
    FUZZ_CHECK(got.bCommand == expected.bCommand &&
                   (expected.bCommand == hestara::kCmdNone ||
                    (got.bHouse == expected.bHouse && got.bUnit == expected.bUnit)),
               "\"" + line + "\" translated to bCommand " + std::to_string(got.bCommand) + " house " +
                   std::to_string(got.bHouse) + " unit " + std::to_string(got.bUnit));
    if (capture.given != 0) out.Emit(got);
    lines.push_back(line);
    return result;
  }
  std::vector<std::string> lines;

 private:
  struct Capture : gantrel::IRequestSink {
    void Emit(const hestara::CCommand& request) override {
      last = request;
      ++given;
    }
    hestara::CCommand last;
    int given = 0;
  };
  gantrel::ITranslator& inner_;
};

struct World {
  RecordingLog log;
  NoHelp help;
  RecordingMacros macros;
  RecordingDelays delays;
  CheckingQueue queue;
  RecordingHouseStatus status;
  TableLevels levels;
  MemoryFiles files;
  gantrel::TranslatorServices services{GantrelStrings(), log, help, macros, delays, dims, &status};
  gantrel::CTranslator translator{services};
  gantrel::CDimAdjuster dims{translator, levels, log, GantrelStrings()};
  CheckingTranslator checking{translator};
  gantrel::CMacroReplay replay{checking, log, files, [] { return std::optional<std::string>("/w/"); }};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FailOnDebugCheck();
  if (size < 2) return 0;
  const std::uint8_t notice[2] = {data[0], data[1]};
  World w;
  w.files.Put(std::string("/w/") + gantrel::kMemoryImageFileName, std::vector<std::uint8_t>(data + 2, data + size));

  w.replay.PlayEEPROM(notice);

  FUZZ_CHECK(w.files.LargestRead() <= hestara::kImageSize, "read " + std::to_string(w.files.LargestRead()) + " bytes");
  FUZZ_CHECK(w.queue.calls == 0 && w.queue.front.empty(), "the replay queued a request");
  FUZZ_CHECK(w.delays.lines.empty() && w.macros.asked.empty(), "the replay went to the scheduler or a macro");

  // The image on its own, in a block of exactly 1024 bytes; what the file
  // lacks reads as zero.
  auto image = std::make_unique<std::uint8_t[]>(hestara::kImageSize);
  std::fill_n(image.get(), hestara::kImageSize, 0);
  std::copy_n(data + 2, std::min<std::size_t>(size - 2, hestara::kImageSize), image.get());
  const std::span<const std::uint8_t, hestara::kImageSize> bytes(image.get(), hestara::kImageSize);

  const int offset = hestara::MacroOffsetOfNotice(notice);
  std::vector<std::string> expected;
  if (hestara::MacroOffsetValid(offset)) {
    const auto initiators = hestara::InitiatorLines(bytes, notice);
    for (const auto& line : initiators.lines) {
      const auto blank = line.find(' ');
      FUZZ_CHECK(blank != std::string::npos && (line.substr(blank) == " On" || line.substr(blank) == " Off"),
                 "initiator line \"" + line + "\"");
      expected.push_back(line);
    }
    const auto elements = hestara::MacroElementLines(bytes, offset);
    FUZZ_CHECK(static_cast<int>(elements.size()) <= bytes[static_cast<std::size_t>(offset) + 1],
               std::to_string(elements.size()) + " element lines");
    expected.insert(expected.end(), elements.begin(), elements.end());
  } else {
    FUZZ_CHECK(offset >= hestara::kImageSize - 1, "offset " + std::to_string(offset) + " refused");
    FUZZ_CHECK(hestara::MacroElementLines(bytes, offset).empty(), "elements at a refused offset");
  }
  FUZZ_CHECK(w.checking.lines == expected, "the replay differs from the image's lines");
  return 0;
}
