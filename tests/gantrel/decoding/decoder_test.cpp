/*
 * Feeds raw upload bytes to a Decoder wired to the real Log, StatusStore and string table, with
 * recording doubles around them, and checks what comes out the other side. An upload starts with a
 * count of the bytes after it, then a bitmap whose set bits mark functions, then the items; its
 * effects show up as log lines, event entries, macro look-ups, unit levels and queued answers. Log
 * lines reach the in-memory file only after a flush that the fixture's Lines performs in place of
 * a main thread. The last test stands apart and compares the string table with the texts shared
 * between the bridges.
 */
#include "gantrel/decoding/decoder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "gantrel/logs/log.h"
#include "gantrel/string_ids.h"
#include "hestara/language/upload_items.h"
#include "hestara/protocol/codes.h"
#include "hestara/protocol/debug_check.h"
#include "tests/fakes/fake_comms_log.h"
#include "tests/fakes/fake_notices.h"
#include "tests/fakes/fake_ui.h"
#include "tests/fakes/memory_fakes.h"

namespace gantrel {
namespace {

using hestara::fakes::MapSettings;
using hestara::fakes::FakeFiles;
using hestara::fakes::RecordingNotices;
using RecordingUi = hestara::fakes::FakeUi;
using hestara::fakes::RecordingWindows;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

using Bytes = std::vector<std::uint8_t>;
// No window is ever opened under this handle, so what is posted to it is only recorded, and Lines
// does the main window's work. It lies below FakeWindowSystem::kFirstHandle, so a peer added by a
// test cannot get the same number.
constexpr hestara::platform::WindowHandle kMain = 3;

// One TimeStamp call. The expectations below use type 5 for an address and 6 for a function, whose
// bytes include its operands, as in 64 69 for a Dim.
struct Entry {
  int type;
  Bytes bytes;
  bool operator==(const Entry&) const = default;
};

class RecordingEvents : public hestara::IEventSink {
 public:
  int TimeStamp(std::uint8_t type, const std::uint8_t* bytes, std::uint8_t n) override {
    // Copies the bytes, since the pointer is only known to be good during the call.
    entries.push_back({type, Bytes(bytes, bytes + n)});
    return 1;
  }
  std::vector<Entry> entries;
};

struct MacroAsk {
  std::string section;
  int source;
  // A plain -1 cannot clash with a real trigger, which is 0 to 255.
  int triggerByte;  // -1: no byte
  bool operator==(const MacroAsk&) const = default;
};

class FakeMacros : public IMacroRunner {
 public:
  // Only names listed in sections count as found. The return value 1 is what makes the decoder log
  // "Macro Received" and stop; with sections empty every upload is decoded to its end.
  int ReadMacro(const char* section, char source, const std::uint8_t* byte, IRequestSink& out) override {
    asks.push_back({section, source, byte ? *byte : -1});
    sinks.push_back(&out);
    return sections.count(section) ? 1 : 0;
  }
  std::set<std::string> sections;
  std::vector<MacroAsk> asks;
  // Kept for comparing addresses only; nothing is ever emitted into them.
  std::vector<IRequestSink*> sinks;
};

// The lines the decoder translates and the sink each one's requests go to.
class FakeTranslator : public ITranslator {
 public:
  int TranslateCommandLine(char* text, char chType, char bAdjust, const char*, IRequestSink& out) override {
    // to_string turns the two chars into numbers, so a type of 0 reads "t0" and not a zero
    // character in the text.
    lines.push_back(std::string(text) + " t" + std::to_string(chType) + " a" + std::to_string(bAdjust));
    sinks.push_back(&out);
    return 0;
  }
  std::vector<std::string> lines;
  std::vector<IRequestSink*> sinks;
};

// Drops whatever it is given. Its use is its address, by which a test tells that the decoder
// passed on its own sink.
class NoRequests : public IRequestSink {
 public:
  void Emit(const hestara::CCommand&) override {}
};

class RecordingClients : public IRxBufferSink {
 public:
  int PostRxBuffer(const std::uint8_t* buffer) override {
    // The length comes from the buffer's own count byte, plus one for the count itself: 01 62 EE
    // EE is kept as 01 62.
    uploads.emplace_back(buffer, buffer + buffer[0] + 1);
    return 1;
  }
  std::vector<Bytes> uploads;
};

class RecordingQueue : public ICommandQueue {
 public:
  long QueueMessage(hestara::CCommand&) override { return 0; }
  long QueueMessageFromEngine(hestara::CCommand&) override { return 0; }
  // Takes ownership, and keeps the records in the order of the calls, not in the order a real
  // queue would send them.
  void QueueAtFront(std::unique_ptr<hestara::CPortCommand> record) override { front.push_back(std::move(record)); }
  std::vector<std::unique_ptr<hestara::CPortCommand>> front;
};

class DecoderTest : public ::testing::Test {
 protected:
  // ParseCode gets a bare pointer and no length, so an upload must hold at least its count byte
  // and should hold as many bytes after it as that count says.
  void Parse(const Bytes& upload) { decoder.ParseCode(upload.data()); }
  // The lines "comms.log" received since the last call, once the main thread
  // has handled the queue.
  std::vector<std::string> Lines() {
    // Works on the record of messages, not on the pending queue, so it finds the log's notices
    // even after RunPosted has delivered them.
    for (const auto& m : windows.TakeAppMessages()) {
      if (m.code == kWmQueuedLine) log.FlushOutput();
    }
    std::vector<std::string> lines;
    const std::string text = files.Text("/w/comms.log");
    // Only lines ended by CR LF are returned. seen_ then moves to the end of the text, so an
    // unfinished last line would be skipped for good.
    for (std::size_t start = seen_, at; (at = text.find("\r\n", start)) != std::string::npos; start = at + 2)
      lines.push_back(text.substr(start, at - start));
    seen_ = text.size();
    return lines;
  }
  std::size_t seen_ = 0;
  // Index 0 is A1, 1 is A2 and so on. This is not the order of the bits in AddressMask, which
  // follow the low digit of the address byte.
  std::uint8_t Level(int index) { return status.Level(0, index); }

  // The order of these members matters: the log, the status store and the decoder take references
  // to the ones above them, so each must be declared after what it uses.
  RecordingWindows windows;
  FakeFiles files;
  RecordingUi ui;
  MapSettings settings{"/w/"};
  RecordingNotices notices;
  hestara::GantrelStringTable strings;
  Log log{files, windows, ui, ui, strings, "/w/comms.log", kMain};
  StatusStore status{windows, files, settings, log, notices, strings, kMain};
  RecordingEvents events;
  FakeMacros macros;
  RecordingClients clients;
  RecordingQueue queue;
  FakeTranslator translator;
  NoRequests requests;
  Decoder decoder{DecoderServices{clients, log,     events,  macros,     status,  settings,
                                  queue,   windows, strings, translator, requests}};
};

TEST_F(DecoderTest, UploadsDecodeIntoLinesEntriesAndTriggers) {
  struct Case {
    const char* name;
    Bytes upload;
    std::vector<std::string> lines;
    std::vector<Entry> entries;
  };
  // The bitmap 02 marks the second item as a function; operands after a Dim or an extended code
  // belong to it and get no item line. Operands or a bitmap beyond the count read as 0. The Preset
  // Dim values fit the high digit with its bits reversed, plus 16 when the low digit is B: 8A
  // gives 1, 0B gives 16, FB gives 15 + 16 = 31.
  const Case cases[] = {
      {"address and On",
       {0x03, 0x02, 0x66, 0x62},
       {"Bytes: 03 ", "Bitmap: 02 ", "Item 1: A1", "Item 2: A On", " "},
       {{5, {0x66}}, {6, {0x62}}}},
      {"Dim with its amount",
       {0x04, 0x06, 0x66, 0x64, 0x69},
       {"Bytes: 04 ", "Bitmap: 06 ", "Item 1: A1", "Item 2: A Dim Level = 50", " "},
       {{5, {0x66}}, {6, {0x64, 0x69}}}},
      {"extended code",
       {0x06, 0x02, 0x66, 0x67, 0x0E, 0x02, 0x3B},
       // The status table's own line comes first: the function is applied, then logged.
       {"Bytes: 06 ", "Bitmap: 02 ", "Item 1: A1", "Extended Function Processing...",
        "Item 2: A Extended Code: Device code 2, Data 02, Command 3b", " "},
       {{5, {0x66}}, {6, {0x67, 0x0E, 0x02, 0x3B}}}},
      {"Dim at the end reads its amount as 0",
       {0x03, 0x02, 0x66, 0x64},
       {"Bytes: 03 ", "Bitmap: 02 ", "Item 1: A1", "Item 2: A Dim Level = 0", " "},
       {{5, {0x66}}, {6, {0x64, 0x00}}}},
      {"Preset Dim 8A", {0x03, 0x02, 0x66, 0x8A}, {"Bytes: 03 ", "Bitmap: 02 ", "Item 1: A1",
                                                  "Item 2: A Preset Dim Value = 1", " "}, {{5, {0x66}}, {6, {0x8A}}}},
      {"Preset Dim 0B", {0x03, 0x02, 0x66, 0x0B}, {"Bytes: 03 ", "Bitmap: 02 ", "Item 1: A1",
                                                  "Item 2: A Preset Dim Value = 16", " "}, {{5, {0x66}}, {6, {0x0B}}}},
      {"Preset Dim 0A", {0x03, 0x02, 0x66, 0x0A}, {"Bytes: 03 ", "Bitmap: 02 ", "Item 1: A1",
                                                  "Item 2: A Preset Dim Value = 0", " "}, {{5, {0x66}}, {6, {0x0A}}}},
      {"Preset Dim FB", {0x03, 0x02, 0x66, 0xFB}, {"Bytes: 03 ", "Bitmap: 02 ", "Item 1: A1",
                                                  "Item 2: A Preset Dim Value = 31", " "}, {{5, {0x66}}, {6, {0xFB}}}},
      {"a count alone", {0x00}, {"Bytes: 00 ", "Bitmap: 00 ", " "}, {}},
      {"bytes after the eighth are addresses",
       {0x0A, 0xFF, 0x6F, 0x6F, 0x6F, 0x6F, 0x6F, 0x6F, 0x6F, 0x6F, 0xCC},
       {"Bytes: 0a ", "Bitmap: ff ", "Item 1: A Status Request", "Item 2: A Status Request",
        "Item 3: A Status Request", "Item 4: A Status Request", "Item 5: A Status Request",
        "Item 6: A Status Request", "Item 7: A Status Request", "Item 8: A Status Request", "Item 9: P16", " "},
       {{6, {0x6F}}, {6, {0x6F}}, {6, {0x6F}}, {6, {0x6F}}, {6, {0x6F}}, {6, {0x6F}}, {6, {0x6F}}, {6, {0x6F}},
        {5, {0xCC}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Discards the lines of the case before. The decoder and the status table are not reset, so
    // addresses and levels carry over from case to case.
    Lines();
    events.entries.clear();
    Parse(c.upload);
    EXPECT_EQ(Lines(), c.lines);
    EXPECT_EQ(events.entries, c.entries);
  }
}

TEST_F(DecoderTest, RawUploadGoesToTheClientsFirst) {
  std::vector<std::string> traces;
  auto previous = hestara::SetDebugTrace([&](std::string_view t) { traces.emplace_back(t); });
  Parse({0x01, 0x62, 0xEE, 0xEE});  // bytes past the count are not part of it
  // The trace hook is global and the lambda refers to the local traces, so the former hook must be
  // back before this test returns.
  hestara::SetDebugTrace(std::move(previous));
  EXPECT_THAT(clients.uploads, ElementsAre(Bytes{0x01, 0x62}));
  EXPECT_THAT(traces, ElementsAre("ParseCode is called\n"));
}

TEST_F(DecoderTest, OnAppliesToTheAddressedUnitAndAsksForMacros) {
  Parse({0x03, 0x02, 0x66, 0x62});
  // The index is the high digit of the address byte, 6 for house A, and the bit is its low digit:
  // 0x66 sets bit 6, which is 0x0040.
  EXPECT_EQ(status.AddressMask(6), 0x0040u);  // house A holds unit 1
  EXPECT_EQ(Level(0), 100);
  EXPECT_THAT(macros.asks, ElementsAre(MacroAsk{"A1", 3, -1}, MacroAsk{"A1 On", 3, 0x62}));
  EXPECT_EQ(decoder.HistoryBuffer(), "A1");
  EXPECT_EQ(decoder.LastAddress(), 0x66);
}

TEST_F(DecoderTest, AddressesAccumulateUntilAFunction) {
  Parse({0x02, 0x00, 0x66});
  Parse({0x02, 0x00, 0x6E});
  Parse({0x02, 0x01, 0x62});
  // 0x66 sets bit 6 and 0x6E bit 14, together 0x4040. Both uploads have an empty bitmap, so the
  // set lasts until the On.
  EXPECT_EQ(status.AddressMask(6), 0x4040u);
  EXPECT_EQ(Level(0), 100);   // A1
  EXPECT_EQ(Level(1), 100);   // A2
  EXPECT_EQ(Level(2), 0);     // A3
  EXPECT_EQ(decoder.FunctionSeen()[6], 1);
  Parse({0x02, 0x00, 0x66});  // a new set after the function
  EXPECT_EQ(status.AddressMask(6), 0x0040u);
  // The flag is what separates two sets: a function raises it, and the next address of that house
  // clears it and starts the mask afresh.
  EXPECT_EQ(decoder.FunctionSeen()[6], 0);
}

TEST_F(DecoderTest, AllUnitsFunctionsUseTheWholeHouseForTheCallOnly) {
  Parse({0x02, 0x01, 0x61});  // All Lights On, house A, nothing addressed
  for (int i = 0; i < 16; ++i) EXPECT_EQ(Level(i), 100) << i;
  // The stored mask must stay empty, or a later On for this house would reach units nobody
  // addressed.
  EXPECT_EQ(status.AddressMask(6), 0u);
}

TEST_F(DecoderTest, HailRequestIsAnsweredAtTheFrontOfTheQueue) {
  struct Case {
    const char* housecode;
    std::uint8_t answer;
  };
  // The answer holds the house in its high digit and 9 in its low one: B is E, so E9. A setting
  // that is not a capital A to P, such as Q or b, leaves the high digit 0.
  for (const auto& c : {Case{"B", 0xE9}, Case{"", 0x69}, Case{"Q", 0x09}, Case{"b", 0x09}, Case{"P", 0xC9}}) {
    SCOPED_TRACE(c.housecode);
    settings.Set("Housecode", c.housecode);
    queue.front.clear();
    Parse({0x02, 0x01, 0x68});
    // Must be an ASSERT, since the next line reads the first record.
    ASSERT_EQ(queue.front.size(), 1u);
    const auto& record = *queue.front[0];
    EXPECT_EQ(record.iSize, 2);
    EXPECT_EQ(record.pbData[0], 0x06);
    EXPECT_EQ(record.pbData[1], c.answer);
    EXPECT_EQ(record.iKind, hestara::kindHailAck);
  }
}

TEST_F(DecoderTest, HailAcknowledgeReachesHousecodeTest) {
  Parse({0x02, 0x01, 0x69});  // house A, no window yet: only logged
  // Runs the first upload's jobs while there is no window; left pending, they could still reach
  // the tester added below and upset the count of commands.
  windows.RunPosted();
  EXPECT_THAT(windows.Commands(), IsEmpty());
  const auto tester = windows.Add("Tester", "Housecode Test");
  Parse({0x02, 0x01, 0x69});
  Parse({0x02, 0x01, 0xC9});  // house P
  EXPECT_THAT(windows.Commands(), IsEmpty());  // posted from the main thread
  windows.RunPosted();
  // The last number has one bit for each house in letter order, A in bit 0 and P in bit 15, unlike
  // the digit in the upload byte.
  EXPECT_THAT(windows.Commands(), ElementsAre(RecordingWindows::Command{tester, 204, 1},
                                              RecordingWindows::Command{tester, 204, 1U << 15}));
  EXPECT_THAT(Lines(), ::testing::Contains("Item 1: A Hail Acknowledge"));
}

TEST_F(DecoderTest, AMacroForTheAddressStopsTheDecoding) {
  macros.sections = {"A1"};
  Parse({0x03, 0x02, 0x66, 0x62});
  // "Macro Received" takes the place of the item's line, and the blank line that ends a fully
  // decoded upload is missing too.
  EXPECT_THAT(Lines(), ElementsAre("Bytes: 03 ", "Bitmap: 02 ", "Macro Received"));
  EXPECT_EQ(Level(0), 0);  // the On is not applied
  EXPECT_THAT(macros.asks, ElementsAre(MacroAsk{"A1", 3, -1}));
  // The address is entered in the event log before the macro is looked up, so it is there although
  // the decoding stopped.
  EXPECT_EQ(events.entries, (std::vector<Entry>{{5, {0x66}}}));
}

TEST_F(DecoderTest, AMacroForTheOnStopsAfterTheStatusUpdate) {
  macros.sections = {"A1 On"};
  Parse({0x04, 0x02, 0x66, 0x62, 0x6E});
  EXPECT_THAT(Lines(), ElementsAre("Bytes: 04 ", "Bitmap: 02 ", "Item 1: A1", "Macro Received"));
  EXPECT_EQ(Level(0), 100);
  EXPECT_EQ(status.AddressMask(6), 0x0040u);  // A2 not decoded
}

TEST_F(DecoderTest, ExtendedCodeReachesTheStatusTable) {
  Parse({0x06, 0x02, 0x66, 0x67, 0x0E, 0x3F, 0x31});  // A2 Output/Ack, full level
  // The extended code names its own unit: 0E is unit 2, so index 1 changes although the upload
  // addressed A1.
  EXPECT_EQ(status.Level(2, 1), 100);
  EXPECT_EQ(status.Level(3, 1), 1);
  EXPECT_THAT(translator.lines, IsEmpty());
}

// The query that the status table asks for is put through the decoder's own
// translator, into the decoder's own sink (the input thread's queue path).
TEST_F(DecoderTest, TheStatusQueryOfATwoWayDeviceGoesThroughTheDecodersTranslatorAndSink) {
  Parse({0x06, 0x02, 0x66, 0x67, 0x0E, 0x10, 0x37});  // A2 status request, data bit 4
  EXPECT_THAT(translator.lines, ElementsAre("A2 Extended Code 023b t0 a0"));
  EXPECT_THAT(translator.sinks, ElementsAre(&requests));
  Parse({0x06, 0x02, 0x66, 0x67, 0x0E, 0x00, 0x37});  // without bit 4: no query
  EXPECT_EQ(translator.lines.size(), 1u);
  Parse({0x03, 0x02, 0x66, 0x62});
  EXPECT_THAT(macros.sinks, ::testing::Each(&requests));
  // Each also holds for an empty list, so this makes sure that macros were asked at all.
  EXPECT_FALSE(macros.sinks.empty());
}

}  // namespace
}  // namespace gantrel

namespace gantrel {
namespace {

// The older bridge has no string-table entries for the decoded lines and uses
// hestara::kUploadLineFormats: the same texts as this program's table.
TEST(UploadLineFormatsTest, TheTableHoldsTheSharedTexts) {
  const hestara::GantrelStringTable strings;
  // A text changed on one side must be changed on the other as well, or the two bridges would log
  // the same upload in different words.
  EXPECT_EQ(strings.Get(ids::kItemAddress), hestara::kUploadLineFormats.address);
  EXPECT_EQ(strings.Get(ids::kItemFunction), hestara::kUploadLineFormats.function);
  EXPECT_EQ(strings.Get(ids::kLevel), hestara::kUploadLineFormats.level);
  EXPECT_EQ(strings.Get(ids::kExtendedItem), hestara::kUploadLineFormats.extended);
  EXPECT_EQ(strings.Get(ids::kItemPresetDim), hestara::kUploadLineFormats.presetDim);
}

}  // namespace
}  // namespace gantrel
