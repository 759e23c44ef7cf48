// The download of "macro.~mp" and the replay of the macros the interface ran.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "gantrel/macros/macro_replay.h"
#include "gantrel/macros/memory_download.h"
#include "hestara/protocol/codes.h"
#include "tests/gantrel/macros/test_doubles.h"

namespace gantrel {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace gantrel::testing;

constexpr const char* kImagePath = "/suite/macro.~mp";

std::string BlockHex(int address, std::uint8_t fill) {
  std::string hex = "FB" + RecordingLog::Hex(static_cast<std::uint8_t>(address >> 8)) +
                    RecordingLog::Hex(static_cast<std::uint8_t>(address & 0xFF));
  for (int i = 0; i < 16; ++i) hex += RecordingLog::Hex(fill);
  return hex;
}

class MemoryDownloadTest : public ::testing::Test {
 protected:
  int Load() {
    CMemoryDownload download(
        queue, log, files,
        [this](std::uint8_t id, const std::uint8_t* bytes, int size) {
          notices.push_back({id, std::vector<std::uint8_t>(bytes, bytes + size)});
        },
        [] { return std::optional<std::string>("/suite/"); });
    return download.LoadEEPROMMacro();
  }

  Journal journal;
  RecordingLog log{journal};
  RecordingQueue queue{journal};
  FakeFiles files;
  std::vector<std::pair<std::uint8_t, std::vector<std::uint8_t>>> notices;
};

TEST_F(MemoryDownloadTest, EmptyMemoryFirstThenTheImageFromTheTopDown) {
  std::vector<std::uint8_t> image(1024, 0);
  for (int b = 0; b <= 5; ++b) {
    for (int i = 0; i < 16; ++i) image[static_cast<std::size_t>(b * 16 + i)] = static_cast<std::uint8_t>(0x10 + b);
  }
  image[3 * 16] = 0;  // a block below the top is sent whatever it holds
  files.Put(kImagePath, image);
  EXPECT_EQ(Load(), 1);

  std::vector<std::string> expected;
  std::string blank3 = BlockHex(0x30, 0x13);
  blank3.replace(6, 2, "00");
  for (const auto& hex : {std::string("FB00000002FFFFFFFFFFFFFFFFFFFFFFFFFFFF"), BlockHex(0x60, 0), BlockHex(0x50, 0x15),
                          BlockHex(0x40, 0x14), blank3, BlockHex(0x20, 0x12), BlockHex(0x10, 0x11),
                          BlockHex(0x00, 0x10)}) {
    expected.push_back("display: 1 " + hex);
    expected.push_back("queue: 1");
  }
  EXPECT_EQ(journal.entries, expected);
  for (const auto& q : queue.queued) EXPECT_EQ(q.bSize, 19);
  // The count, 7, in the upper 16 bits of the 32-bit value (memory order).
  EXPECT_THAT(notices, ElementsAre(std::make_pair(std::uint8_t{210}, std::vector<std::uint8_t>{0, 0, 7, 0})));
  EXPECT_EQ(files.reads().at(0), std::make_pair(std::string(kImagePath), std::size_t{1024}));
}

TEST_F(MemoryDownloadTest, ImageSizes) {
  struct {
    const char* name;
    std::vector<std::uint8_t> file;
    std::size_t blocks;  // after the empty-memory block
  } cases[] = {
      {"all zero", std::vector<std::uint8_t>(1024, 0), 0},
      {"last block full", std::vector<std::uint8_t>(1024, 1), 64},              // no zero block above 63
      {"longer file: the rest is not read", [] {
         std::vector<std::uint8_t> v(2048, 0);
         v[1500] = 1;
         return v;
       }(), 0},
  };
  for (const auto& c : cases) {
    journal.entries.clear();
    queue.queued.clear();
    notices.clear();
    files.Put(kImagePath, c.file);
    EXPECT_EQ(Load(), 1) << c.name;
    ASSERT_EQ(queue.queued.size(), c.blocks + 1) << c.name;
    EXPECT_EQ(journal.entries.front(), "display: 1 FB00000002FFFFFFFFFFFFFFFFFFFFFFFFFFFF") << c.name;
    const auto count = static_cast<std::uint8_t>(c.blocks & 0xFF);
    const auto high = static_cast<std::uint8_t>(c.blocks >> 8);
    EXPECT_THAT(notices, ElementsAre(std::make_pair(std::uint8_t{210}, std::vector<std::uint8_t>{0, 0, count, high})))
        << c.name;
  }
}

TEST_F(MemoryDownloadTest, MissingImageSendsNothing) {
  EXPECT_EQ(Load(), 0);
  EXPECT_THAT(journal.entries, IsEmpty());
  EXPECT_THAT(notices, IsEmpty());
}

// A short image would leave the interface memory empty past its end.
TEST_F(MemoryDownloadTest, ShortImageSendsNothingAndSaysSo) {
  for (const std::size_t size : {std::size_t{0}, std::size_t{100}, std::size_t{1023}}) {
    journal.entries.clear();
    files.Put(kImagePath, std::vector<std::uint8_t>(size, 1));
    EXPECT_EQ(Load(), 0) << size;
    EXPECT_THAT(journal.entries, ElementsAre("log: macro.~mp is incomplete (" + std::to_string(size) +
                                             " of 1024 bytes); nothing downloaded"));
    EXPECT_THAT(queue.queued, IsEmpty());
    EXPECT_THAT(notices, IsEmpty());
  }
}

class MacroReplayTest : public ::testing::Test {
 protected:
  MacroReplayTest() {
    // The translator asks for a request as for a line to send; the replay
    // must drop it.
    translator.fill = [](const std::string&, char) { return std::uint8_t{hestara::kCmdOn}; };
  }
  ~MacroReplayTest() override {
    // Every line's requests go to a sink that sends nothing.
    for (const bool dropped : translator.dropped) EXPECT_TRUE(dropped);
  }
  void Play(std::uint8_t hi, std::uint8_t lo) {
    CMacroReplay replay(translator, log, files, [] { return std::optional<std::string>("/suite/"); });
    const std::uint8_t notice[2] = {hi, lo};
    replay.PlayEEPROM(notice);
  }
  // The image of the example: table at 0x0100 with the entry 66 80 40; macro
  // at 0x0040 with one element, A1 On.
  static std::vector<std::uint8_t> Example() {
    std::vector<std::uint8_t> image(1024, 0);
    image[0] = 0x01;
    image[1] = 0x00;
    const std::uint8_t table[] = {0x66, 0x80, 0x40, 0xFF, 0xFF, 0x00};
    std::copy(std::begin(table), std::end(table), image.begin() + 0x100);
    const std::uint8_t macro[] = {0x00, 0x01, 0x62, 0x00, 0x40};
    std::copy(std::begin(macro), std::end(macro), image.begin() + 0x40);
    return image;
  }

  Journal journal;
  RecordingLog log{journal};
  ScriptedTranslator translator{journal};
  FakeFiles files;
};

TEST_F(MacroReplayTest, InitiatorThenElementsAsTrafficAlreadySent) {
  files.Put(kImagePath, Example());
  // Each line with chType 2 and without the "Dim To" pass.
  for (std::uint8_t hi : {0x00, 0x80}) {  // bit 15 of the offset is not part of it
    journal.entries.clear();
    Play(hi, 0x40);
    EXPECT_THAT(journal.entries, ElementsAre("translate t2 a1: A1 On", "translate t2 a1: A1 On"));
  }
  EXPECT_EQ(translator.dropped.size(), 4u);
}

TEST_F(MacroReplayTest, Notices) {
  auto image = Example();
  const std::uint8_t dim[] = {0x00, 0x01, 0x64, 0x00, 0x40, 0x0B};
  std::copy(std::begin(dim), std::end(dim), image.begin() + 0x200);
  image[0x3FD] = 0x05;  // a macro at 0x3FC: two elements counted, none fits
  files.Put(kImagePath, image);
  struct {
    std::uint8_t hi, lo;
    std::vector<std::string> entries;
  } cases[] = {
      {0x02, 0x00, {"translate t2 a1: A1 Dim 050%"}},
      {0x04, 0x01, {"log: Incorrect pointer"}},   // offset 1025
      {0x03, 0xFF, {"log: Incorrect pointer"}},   // its count would lie past byte 1023
      {0x7F, 0xFF, {"log: Incorrect pointer"}},
      {0x03, 0xFE, {}},                           // the count is byte 1023; no element fits
      {0x03, 0xFC, {}},                           // 5 elements counted, the image ends first
      {0x00, 0x60, {}},                           // no initiator names it, and its count is 0
  };
  for (const auto& c : cases) {
    journal.entries.clear();
    Play(c.hi, c.lo);
    EXPECT_EQ(journal.entries, c.entries) << int(c.hi) << " " << int(c.lo);
  }
}

TEST_F(MacroReplayTest, ShortImageReadsAsZeroFilledAndMissingImageDoesNothing) {
  Play(0x00, 0x40);
  EXPECT_THAT(journal.entries, IsEmpty());
  EXPECT_TRUE(files.reads().size() == 1 && files.reads()[0].second == 1024u);

  // Only the table offset and the macro; what follows reads as zero.
  auto image = Example();
  image.resize(0x45);
  files.Put(kImagePath, image);
  Play(0x00, 0x40);
  EXPECT_THAT(journal.entries, ElementsAre("translate t2 a1: A1 On"));  // the table at 0x100 is gone
}

TEST_F(MacroReplayTest, StuffInitiatorsReportsAMatch) {
  auto image = hestara::MemoryImage::FromBytes(Example());
  CMacroReplay replay(translator, log, files, [] { return std::optional<std::string>("/suite/"); });
  const std::uint8_t match[2] = {0x00, 0x40};
  const std::uint8_t other[2] = {0x00, 0x41};
  EXPECT_EQ(replay.StuffInitiators(image.Bytes(), match), 1);
  EXPECT_EQ(replay.StuffInitiators(image.Bytes(), other), 0);
  EXPECT_THAT(journal.entries, ElementsAre("translate t2 a1: A1 On"));

  journal.entries.clear();
  auto bad = Example();
  bad[0] = 0x04;
  bad[1] = 0x01;  // table offset 1025
  files.Put(kImagePath, bad);
  EXPECT_EQ(replay.StuffInitiators(hestara::MemoryImage::FromBytes(bad).Bytes(), match), 0);
  // PlayEEPROM still replays the macro's elements.
  replay.PlayEEPROM(match);
  EXPECT_THAT(journal.entries, ElementsAre("log: Incorrect pointer", "log: Incorrect pointer",
                                           "translate t2 a1: A1 On"));
}

// An address list ("A1" or "A1,B16") followed by a function name and, for
// Dim/Bright, " ddd%" or, for Extended Code, four hex digits.
bool WellFormed(std::string_view line) {
  for (;;) {
    if (line.empty() || line[0] < 'A' || line[0] > 'P') return false;
    std::size_t digits = 1;
    while (digits < line.size() && digits < 3 && std::isdigit(static_cast<unsigned char>(line[digits]))) ++digits;
    const int unit = std::atoi(std::string(line.substr(1, digits - 1)).c_str());
    if (digits == 1 || unit < 1 || unit > 16 || digits >= line.size()) return false;
    const char next = line[digits];
    line.remove_prefix(digits + 1);
    if (next == ' ') break;
    if (next != ',') return false;
  }
  for (unsigned code = 0; code < 16; ++code) {
    const std::string_view name = hestara::FunctionName(code);
    if (!line.starts_with(name)) continue;
    const std::string_view rest = line.substr(name.size());
    if (rest.empty()) return true;
    if (rest.size() == 5 && rest[0] == ' ' && std::isxdigit(static_cast<unsigned char>(rest[1]))) return true;
    if (rest.size() == 5 && rest[0] == ' ' && rest[4] == '%') return true;
  }
  return false;
}

TEST_F(MacroReplayTest, RandomImagesGiveOnlyWellFormedLines) {
  EXPECT_TRUE(WellFormed("A1 On"));
  EXPECT_TRUE(WellFormed("A13,B1 Dim 050%"));
  EXPECT_FALSE(WellFormed("A17 On"));
  std::mt19937 random(8);
  translator.onLine = [&](const std::string& text) { EXPECT_TRUE(WellFormed(text)) << text; };
  for (int round = 0; round < 200; ++round) {
    std::vector<std::uint8_t> image(static_cast<std::size_t>(random() % 1100));
    for (auto& b : image) b = static_cast<std::uint8_t>(random());
    files.Put(kImagePath, image);
    Play(static_cast<std::uint8_t>(random() % 4), static_cast<std::uint8_t>(random()));
  }
  EXPECT_FALSE(translator.lines.empty());
}

}  // namespace
}  // namespace gantrel
