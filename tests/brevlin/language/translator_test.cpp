// The older bridge's command language: every message a line asks for, queued
// as it is translated with the caller's type, in order with the screen text.
#include "brevlin/language/translator.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "brevlin/language/language_part.h"
#include "hestara/formats/memory_image.h"
#include "hestara/protocol/driver_data.h"
#include "platform/settings_helpers.h"
#include "tests/brevlin/brevlin_fixture.h"
#include "tests/fakes/fake_programs.h"
#include "tests/fakes/fake_serial.h"
#include "tests/fakes/fake_tick.h"

namespace brevlin::testing {
namespace {

using ::testing::_;
using ::testing::AnyNumber;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::Return;
using ::testing::StrictMock;

// "04 66" for a sent message; " +93" its level byte, " t2" its type when not 0.
std::string Render(std::span<const std::uint8_t> bytes, std::uint8_t type, std::uint8_t level) {
  std::string out = Hex(bytes);
  if (level != 0) {
    char buf[8];
    std::snprintf(buf, sizeof buf, " +%02X", level);
    out += buf;
  }
  if (type != 0) out += " t" + std::to_string(type);
  return out;
}

class MockQueue : public IMessageQueue {
 public:
  MOCK_METHOD(int, QueueMessage, (std::span<const std::uint8_t> message, std::uint8_t bType, std::uint8_t level),
              (override));
  MOCK_METHOD(void, SetAutoStatus, (bool on), (override));
  MOCK_METHOD(std::uint8_t, InterfaceModel, (), (const, override));
  MOCK_METHOD(void, NoteReceivedAddress, (std::uint8_t addressByte), (override));
  MOCK_METHOD(void, NoteReceivedFunction, (unsigned houseCode), (override));
  MOCK_METHOD(void, ClearAddressMask, (unsigned houseCode), (override));
  MOCK_METHOD(std::uint16_t, AddressMask, (unsigned houseCode), (const, override));
};

class MockWindowShow : public IWindowShow {
 public:
  MOCK_METHOD(void, ShowMainWindow, (bool show), (override));
};

// One journal for the screen text ("screen: ...") and the queue ("queue: ...").
class JournalScreen final : public IScreenText {
 public:
  JournalScreen(const hestara::BrevlinStringTable& strings, std::vector<std::string>& journal)
      : strings_(strings), journal_(journal) {}
  void HandleOutput(StringId id) override { journal_.push_back("screen: " + std::string(strings_.Get(id))); }
  void HandleOutputText(std::string_view text) override { journal_.push_back("screen: " + std::string(text)); }
  void DisplayBinData(StringId id, std::span<const std::uint8_t> bytes) override {
    journal_.push_back("screen: " + std::string(strings_.Get(id)) + Hex(bytes));
  }

 private:
  const hestara::BrevlinStringTable& strings_;
  std::vector<std::string>& journal_;
};

class RecordingUploads final : public IUploadSink {
 public:
  int PostRxBuffer(std::span<const std::uint8_t> upload) override {
    posted.emplace_back(upload.begin(), upload.end());
    return 1;
  }
  std::vector<Bytes> posted;
};

class TableLevels final : public hestara::IDeviceLevels {
 public:
  void LockLevels() override {}
  void UnlockLevels() override {}
  std::uint8_t Level(int row, int index) override { return rows[row][index]; }
  void SetLevel(int row, int index, std::uint8_t value) override { rows[row][index] = value; }
  std::map<int, std::map<int, std::uint8_t>> rows;
};

constexpr const char* kWorkingDirectory = "/wd/";

// The translator with a strict queue: every message must be expected, and is
// kept in the journal with the screen lines. The model is the RV22T unless
// a test says otherwise.
struct Harness {
  explicit Harness(std::uint8_t model = hestara::kModelRV22T) {
    hestara::platform::Write(settings, strings, "WorkingDirectory", kWorkingDirectory);
    ON_CALL(queue, QueueMessage(_, _, _)).WillByDefault([this](auto bytes, std::uint8_t type, std::uint8_t level) {
      journal.push_back("queue: " + Render(bytes, type, level));
      return accept;
    });
    EXPECT_CALL(queue, InterfaceModel()).Times(AnyNumber()).WillRepeatedly(Return(model));
    main = windows.OpenWindow("ZorvClass", "Hestara(TM) Communications II", handler);
    translator.SetMainWindow(main);
  }

  // Expects exactly n messages on the queue.
  void Expect(int n) { EXPECT_CALL(queue, QueueMessage(_, _, _)).Times(n); }
  int Line(const std::string& text, std::uint8_t chType = 0) {
    return translator.TranslateCommandLine(text, chType, false, nullptr);
  }
  void PutFile(const std::string& name, std::string_view content) { files.Put(kWorkingDirectory + name, content); }
  void PutFile(const std::string& name, const Bytes& content) {
    PutFile(name, std::string_view(reinterpret_cast<const char*>(content.data()), content.size()));
  }

  struct NoHandler : hestara::platform::IWindowHandler {
    std::uint32_t OnCopyData(hestara::platform::WindowHandle, std::uint32_t, std::span<const std::uint8_t>) override {
      return 0;
    }
  } handler;
  hestara::BrevlinStringTable strings;
  std::vector<std::string> journal;
  hestara::fakes::FakeWindowSystem windows;
  hestara::fakes::FakeSettings settings;
  hestara::fakes::FakeFiles files;
  hestara::fakes::FakePrograms programs;
  JournalScreen screen{strings, journal};
  StrictMock<MockQueue> queue;
  RecordingStatus status;
  TableLevels levels;
  RecordingEventLog eventLog;
  RecordingUploads clients;
  RecordingApp app;
  StrictMock<MockWindowShow> window;
  std::atomic<std::int32_t> bMonitor{0};
  int accept = 1;
  CBrevlinTranslator translator{TranslatorServices{windows, settings, files, programs, strings, screen, queue, status,
                                                   levels, eventLog, clients, app, window, bMonitor}};
  hestara::platform::WindowHandle main = 0;
};

struct LineCase {
  const char* text;
  std::uint8_t chType;
  int result;
  std::vector<std::string> journal;  // after the line's own screen line
};

TEST(BrevlinTranslatorTest, LinesQueueEveryMessageAsTheyGo) {
  const LineCase cases[] = {
      {"A1,A2 On", 0, 1, {"queue: 04 66", "queue: 04 6E", "queue: 06 62"}},
      {"a1 on", 0, 1, {"queue: 04 66", "queue: 06 62"}},
      {"!A1 On", 0, 1, {"queue: 04 66", "queue: 06 62"}},
      {"A1 On, Delay 000", 0, 1, {"queue: 04 66", "queue: 06 62"}},
      {"p16 off", 0, 1, {"queue: 04 CC", "queue: 06 C3"}},
      // A unit outside 1..16: no address goes, the function still does.
      {"A17 Off", 0, 1, {"queue: 06 63"}},
      {"A1,B2 On", 0, 1, {"queue: 04 66", "queue: 04 EE", "queue: 06 E2"}},
      {"A1 Dim 198", 0, 1,
       {"queue: 04 66", "screen: Brighten Lamp to 100%", "queue: B6 65 +D2", "queue: 76 64 +93"}},
      {"A1 Dim 50", 0, 1, {"queue: 04 66", "queue: 5E 64 +69"}},
      {"B3 Bright 100", 0, 1, {"queue: 04 E2", "queue: A6 E5 +D2"}},
      {"A1 Preset Dim 17", 0, 1, {"queue: 04 66", "queue: 06 8B"}},
      {"A1 Preset Dim 0", 0, 1, {"queue: 04 66", "queue: 06 0A"}},
      {"A1 Preset Dim 63", 0, 1, {"queue: 04 66", "queue: 06 FB"}},  // limited to 5 bits: 31
      {"C2 Extended Code 023b", 0, 1, {"queue: 07 27 0E 02 3B"}},
      {"A All Units Off", 0, 1, {"queue: 06 60"}},
      {"A1 All Lights On", 0, 1, {"queue: 04 66", "queue: 06 61"}},
      // Every function is sent.
      {"A1 Hail Request", 0, 1, {"queue: 04 66", "queue: 06 68"}},
      {"A1 Hail Acknowledge", 0, 1, {"queue: 04 66", "queue: 06 69"}},
      {"A1 Extended Data Xfer", 0, 1, {"queue: 04 66", "queue: 06 6C"}},
      {"A1 Status On", 0, 1, {"queue: 04 66", "queue: 06 6D"}},
      {"A1 Status Off", 0, 1, {"queue: 04 66", "queue: 06 6E"}},
      {"A1 Status Request", 0, 1, {"queue: 04 66", "queue: 06 6F"}},
      {"A1 All Lights Off", 0, 1, {"queue: 04 66", "queue: 06 66"}},
      // Recorded only: the same messages with type 2, the pre-brighten too.
      {"A1 On", 2, 1, {"queue: 04 66 t2", "queue: 06 62 t2"}},
      {"A1 Dim 198", 2, 1,
       {"queue: 04 66 t2", "screen: Brighten Lamp to 100%", "queue: B6 65 +D2 t2", "queue: 76 64 +93 t2"}},
      // Z is no house letter: the O of "On" is taken as one and no word is left.
      {"Z1 On", 0, 0, {"screen: Unrecognised function"}},
      // The address before the failure stays queued.
      {"A1 Blink", 0, 0, {"queue: 04 66", "screen: Unrecognised function"}},
      {"xyz 123", 0, 0, {"screen: Incorrect House Code"}},
      {"Ring 1", 0, 1, {"queue: EB"}},
      {"Ring 0", 0, 1, {"queue: DB"}},
      {"Ring", 0, 1, {"queue: DB"}},
      {"Ring 2", 0, 1, {"queue: DB"}},
      {"Ring 1", 2, 1, {"queue: EB t2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " type " + std::to_string(c.chType));
    Harness h;
    int queued = 0;
    for (const auto& line : c.journal) queued += line.starts_with("queue: ") ? 1 : 0;
    h.Expect(queued);
    // A client's line goes through the "Dim To" pass first, which answers 1.
    EXPECT_EQ(h.Line(c.text, c.chType), 1);
    std::vector<std::string> expected{"screen: " + std::string(c.text)};
    expected.insert(expected.end(), c.journal.begin(), c.journal.end());
    EXPECT_EQ(h.journal, expected);

    Harness now;  // translated at once: the line's own result
    now.Expect(queued);
    EXPECT_EQ(now.translator.TranslateCommandLine(c.text, c.chType, true, nullptr), c.result);
    EXPECT_EQ(now.journal, expected);
  }
}

TEST(BrevlinTranslatorTest, KeywordsInsideTheTranslator) {
  {
    Harness h;
    EXPECT_CALL(h.queue, SetAutoStatus(true));
    EXPECT_EQ(h.Line("Status 1"), 1);
    EXPECT_CALL(h.queue, SetAutoStatus(false));
    EXPECT_EQ(h.Line("Status 0"), 1);
    EXPECT_EQ(h.journal, (std::vector<std::string>{"screen: Status 1", "screen: Status 0"}));
  }
  {
    Harness h;  // SHOW and HIDE act on the window and write nothing
    EXPECT_CALL(h.window, ShowMainWindow(false));
    EXPECT_EQ(h.Line("HIDE"), 1);
    EXPECT_CALL(h.window, ShowMainWindow(true));
    EXPECT_EQ(h.Line("show"), 1);
    EXPECT_TRUE(h.journal.empty());
  }
  {
    Harness h;
    EXPECT_EQ(h.Line("/?"), 1);
    EXPECT_EQ(h.programs.help(), (std::vector<std::string>{"RIDEVADI.HLP"}));
    EXPECT_EQ(h.Line(""), 0);
    EXPECT_TRUE(h.journal.empty());
  }
  {
    Harness h;  // the interface of ICommandTranslator: a client's line, type 0
    h.Expect(2);
    static_cast<ICommandTranslator&>(h.translator).TranslateCommandLine("A1 On");
    EXPECT_EQ(h.journal, (std::vector<std::string>{"screen: A1 On", "queue: 04 66", "queue: 06 62"}));
  }
}

TEST(BrevlinTranslatorTest, DimToReadsRowsZeroAndTwo) {
  Harness h;
  h.levels.rows[0][0] = 80;
  h.levels.rows[2][0] = 254;
  h.Expect(3);
  EXPECT_EQ(h.Line("A1 Dim To 30"), 1);
  EXPECT_EQ(h.journal, (std::vector<std::string>{
                           "screen: A1 Dim To 30", "screen: Level Adjust", "screen: Undefined Dim Level",
                           "screen: A1 Dim 050%, Delay 000", "queue: 04 66", "queue: 5E 64 +69",
                           "screen: A1 Extended Code 1231", "queue: 07 67 06 12 31"}));
  EXPECT_EQ(h.levels.rows[2][0], 30);  // the unknown row took the target
  EXPECT_EQ(h.levels.rows[0][0], 80);
}

TEST(BrevlinTranslatorTest, DelayedLinesToTheSchedulerWithinTwoHundredCharacters) {
  {
    Harness h;  // no scheduler window: the program by its name alone, hidden
    EXPECT_EQ(h.translator.TranslateCommandLine("A1 On, Delay 005", 0, false, "Evening"), 1);
    ASSERT_EQ(h.programs.started().size(), 1u);
    const auto started = h.programs.started()[0];
    EXPECT_EQ(started.program, "ZAVEZERAR.EXE");
    EXPECT_EQ(started.arguments, (std::vector<std::string>{"Evening", "A1 On, Delay 005"}));
    EXPECT_TRUE(started.hidden);
    EXPECT_EQ(h.journal, (std::vector<std::string>{"screen: A1 On, Delay 005", "screen: Delayed data"}));
  }
  {
    Harness h;  // the scheduler's window gets "TAG COMMAND"
    Harness::NoHandler scheduler;
    h.windows.OpenWindow("ZorvClass", "Hestara(TM) Scheduler", scheduler);
    EXPECT_EQ(h.Line("A1 On, Delay 005"), 1);
    const auto sent = h.windows.CopyData();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].code, 200u);
    EXPECT_EQ(std::string(sent[0].data.begin(), sent[0].data.end()), std::string("no tag A1 On, Delay 005") + '\0');
    EXPECT_TRUE(h.programs.started().empty());
  }
  {
    Harness h;  // recorded traffic: a delayed line is dropped
    EXPECT_EQ(h.Line("A1 On, Delay 005", 2), 1);
    EXPECT_TRUE(h.programs.started().empty());
  }
  // The text "no tag " + command fits 199 characters and its zero; one more is refused, never cut.
  for (const bool window : {false, true}) {
    SCOPED_TRACE(window ? "to the window" : "by the command line");
    const std::string head = "A1 On, Delay 005 ";
    const std::size_t room = window ? kDelayBuffer - 1 - 7 : kDelayBuffer - 1 - 14 - 7;
    for (const std::size_t length : {room, room + 1}) {
      Harness h;
      Harness::NoHandler scheduler;
      if (window) h.windows.OpenWindow("ZorvClass", "Hestara(TM) Scheduler", scheduler);
      const std::string command = head + std::string(length - head.size(), 'x');
      EXPECT_EQ(h.Line(command), 1);
      const std::size_t handed = window ? h.windows.CopyData().size() : h.programs.started().size();
      if (length == room) {
        EXPECT_EQ(handed, 1u);
        EXPECT_EQ(h.journal.back(), "screen: Delayed data");
      } else {
        EXPECT_EQ(handed, 0u);
        EXPECT_EQ(h.journal.back(), "screen: " + std::string(kDelayTooLong));
      }
    }
  }
}

TEST(BrevlinTranslatorTest, MacroSectionsWithTheirRules) {
  const std::string file =
      "[Download]\nCommand00=A1 On\n"
      "[Evening]\nType=PC\nSuspend=yes\nCommand00=A1 On\nCommand01=A1 Dim 050%\n"
      "[Pause]\nSuspend=NULL\nCommand00=B2 Off\n"
      "[Rings]\nCommand00=Ring 1\n"
      "[A1]\nType=PC\nCommand00=B2 On\n"
      "[Loop]\nCommand00=Macro Loop\n";
  {
    Harness h;  // "Suspend" = yes: only the line whose last three characters read above 0
    h.PutFile("zorv.mac", file);
    h.Expect(2);
    EXPECT_EQ(h.Line("Macro Evening"), 1);
    EXPECT_EQ(h.journal, (std::vector<std::string>{"screen: Macro Evening", "screen: A1 Dim 050%", "queue: 04 66",
                                                   "queue: 5E 64 +69"}));
    EXPECT_EQ(h.translator.CheckPending("Evening"), 1);
    EXPECT_EQ(h.translator.CheckPending("Pause"), 0);  // "null" in any case
    EXPECT_EQ(h.translator.CheckPending("Download"), 0);
  }
  {
    Harness h;  // a macro line "Ring 1" enables the ring too
    h.PutFile("zorv.mac", file);
    h.Expect(1);
    EXPECT_EQ(h.Line("Macro Rings"), 1);
    EXPECT_EQ(h.journal.back(), "queue: EB");
  }
  {
    Harness h;  // RV22T: "Macro Download" runs the section named Download
    h.PutFile("zorv.mac", file);
    h.Expect(2);
    EXPECT_EQ(h.Line("Macro Download"), 1);
    EXPECT_EQ(h.journal, (std::vector<std::string>{"screen: Macro Download", "screen: A1 On", "queue: 04 66",
                                                   "queue: 06 62"}));
  }
  {
    Harness h(hestara::kModelRV20T);  // RV20T: the instant macro goes instead, and is written back
    h.PutFile("zorv.mac", file);
    Bytes instant(kInstantMacroSize, 0);
    instant[0] = 0xFB;
    instant[1] = 0x12;
    instant[42] = 0x34;
    h.PutFile(kInstantMacroFileName, instant);
    EXPECT_EQ(h.translator.LoadInstantMacro(), 1);
    h.files.Put(std::string(kWorkingDirectory) + kInstantMacroFileName, "");  // the file changes meanwhile
    h.Expect(1);
    EXPECT_EQ(h.Line("Macro Download"), 1);
    EXPECT_EQ(h.journal, (std::vector<std::string>{"screen: Macro Download", "queue: " + Hex(instant) + " t1"}));
    const auto written = h.files.Content(std::string(kWorkingDirectory) + kInstantMacroFileName);
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(Bytes(written->begin(), written->end()), instant);
  }
  {
    Harness h;  // a trigger runs only download-type sections with the RV22T
    h.PutFile("zorv.mac", file);
    EXPECT_EQ(h.translator.ReadMacro("A1", kMacroFromPowerLine, nullptr), 0);
    EXPECT_TRUE(h.journal.empty());
  }
  {
    Harness h(hestara::kModelRV20T);  // with the RV20T any section, recorded only; the trigger is logged
    h.PutFile("zorv.mac", file);
    h.Expect(2);
    const std::uint8_t trigger = 0x62;
    EXPECT_EQ(h.translator.ReadMacro("A1", kMacroFromPowerLine, &trigger), 1);
    EXPECT_EQ(h.journal, (std::vector<std::string>{"screen: B2 On", "queue: 04 EE t2", "queue: 06 E2 t2"}));
    EXPECT_EQ(h.eventLog.entries, (std::vector<RecordingEventLog::Entry>{{kEntryFunction, {0x62}}}));
  }
  {
    Harness h;  // a section that runs itself stops at the nesting limit
    h.PutFile("zorv.mac", file);
    EXPECT_EQ(h.Line("Macro Loop"), 1);
    EXPECT_EQ(h.journal.back(), "screen: Macro not run, nested too deep: Loop");
  }
}

TEST(BrevlinTranslatorTest, MonitorFlagHeldDuringAClientMacro) {
  Harness h;
  Harness::NoHandler gateway;
  const auto window = h.windows.OpenWindow("Other", "Communications Gateway", gateway);
  h.PutFile("zorv.mac", "[Evening]\nCommand00=A1 On\n");
  h.bMonitor = 1;
  std::vector<std::int32_t> during;
  EXPECT_CALL(h.queue, QueueMessage(_, _, _)).Times(2).WillRepeatedly([&](auto, auto, auto) {
    during.push_back(h.bMonitor);
    return 1;
  });
  EXPECT_EQ(h.Line("Macro Evening"), 1);
  EXPECT_THAT(during, ElementsAre(0, 0));
  EXPECT_EQ(h.bMonitor.load(), 1);
  const auto posted = h.windows.MessagesOf(hestara::fakes::FakeWindowSystem::Kind::kPostedCommand);
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].to, window);
  EXPECT_EQ(posted[0].wParam, kGatewayNotice);
}

// Image with the initiator table at 0x0100 holding A1 On -> macro 0x0040, and
// a macro at 0x0040 of one element: house A, On, unit code 6.
Bytes ReplayImage() {
  Bytes image(hestara::kImageSize, 0);
  image[0] = 0x01;
  image[1] = 0x00;
  const Bytes entry = {0x66, 0x80, 0x40, 0xFF, 0xFF};
  std::copy(entry.begin(), entry.end(), image.begin() + 0x100);
  const Bytes macro = {0x00, 0x01, 0x62, 0x00, 0x40};
  std::copy(macro.begin(), macro.end(), image.begin() + 0x40);
  return image;
}

TEST(BrevlinTranslatorTest, PlayEepromTakesTheFifteenBitOffsetAndOnlyRecords) {
  struct Case {
    Bytes notice;
    std::vector<std::string> journal;
  };
  const std::vector<std::string> replay = {"screen: A1 On", "queue: 04 66 t2", "queue: 06 62 t2",
                                           "screen: A1 On", "queue: 04 66 t2", "queue: 06 62 t2"};
  const Case cases[] = {
      {{0x00, 0x40}, replay},
      {{0x80, 0x40}, replay},  // bit 15 is not part of the offset
      {{0x04, 0x01}, {"screen: Incorrect pointer"}},  // 1025
      {{0x00, 0x80}, {}},  // no initiator, an empty macro
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Hex(c.notice));
    Harness h;
    h.PutFile(kMemoryImageFileName, ReplayImage());
    int queued = 0;
    for (const auto& line : c.journal) queued += line.starts_with("queue: ") ? 1 : 0;
    h.Expect(queued);
    Bytes buffer = c.notice;
    buffer.resize(hestara::kDrvBufferSize, 0);
    h.translator.PlayEEPROM(buffer);
    EXPECT_EQ(h.journal, c.journal);
  }
  {
    Harness h;  // without the image nothing happens
    h.translator.PlayEEPROM(Bytes{0x00, 0x40});
    EXPECT_TRUE(h.journal.empty());
  }
  {
    Harness h;  // a table offset beyond the image: no initiators, no message
    Bytes image = ReplayImage();
    image[0] = 0x04;
    image[1] = 0x01;
    EXPECT_EQ(h.translator.StuffInitiators(std::span<const std::uint8_t, 1024>(image.data(), 1024),
                                           Bytes{0x00, 0x40}.data()),
              0);
    EXPECT_TRUE(h.journal.empty());
  }
}

TEST(BrevlinTranslatorTest, LoadEepromMacroQueuesNineteenByteBlocks) {
  Bytes image(hestara::kImageSize, 0);
  for (int b = 0; b <= 5; ++b) image[b * 16 + 3] = static_cast<std::uint8_t>(b + 1);
  {
    Harness h;
    h.PutFile(kMemoryImageFileName, image);
    std::vector<Bytes> blocks;
    EXPECT_CALL(h.queue, QueueMessage(_, kTypeBlock, 0)).Times(8).WillRepeatedly([&](auto bytes, auto, auto) {
      blocks.emplace_back(bytes.begin(), bytes.end());
      return 1;
    });
    EXPECT_EQ(h.translator.LoadEEPROMMacro(), 1);
    ASSERT_EQ(blocks.size(), 8u);
    const auto empty = hestara::EmptyMemoryBlock();
    EXPECT_EQ(blocks[0], Bytes(empty.begin(), empty.end()));
    std::vector<int> addresses;
    for (const auto& b : blocks) {
      EXPECT_EQ(b.size(), 19u);
      addresses.push_back(b[1] * 256 + b[2]);
    }
    // The empty memory, a zero block for block 6, then blocks 5 down to 0.
    EXPECT_THAT(addresses, ElementsAre(0, 0x60, 0x50, 0x40, 0x30, 0x20, 0x10, 0));
    EXPECT_EQ(blocks[1][3 + 3], 0);
    EXPECT_EQ(blocks[2][3 + 3], 6);
    EXPECT_EQ(h.app.sent, (std::vector<RecordingApp::Sent>{{kAppBlockSent, {0x00, 0x00, 0x07, 0x00}}}));
  }
  {
    Harness h;  // a block that cannot be queued ends the download without the count
    h.PutFile(kMemoryImageFileName, image);
    int calls = 0;
    EXPECT_CALL(h.queue, QueueMessage(_, kTypeBlock, 0)).Times(3).WillRepeatedly([&](auto, auto, auto) {
      return ++calls < 3 ? 1 : 0;
    });
    EXPECT_EQ(h.translator.LoadEEPROMMacro(), 0);
    EXPECT_TRUE(h.app.sent.empty());
  }
  {
    Harness h;  // no image, or a short one: nothing is sent
    EXPECT_EQ(h.translator.LoadEEPROMMacro(), 0);
    h.PutFile(kMemoryImageFileName, Bytes(100, 1));
    EXPECT_EQ(h.translator.LoadEEPROMMacro(), 0);
    EXPECT_EQ(h.journal, (std::vector<std::string>{"screen: macro.~mp is incomplete (100 of 1024 bytes); nothing "
                                                   "downloaded"}));
    EXPECT_TRUE(h.app.sent.empty());
  }
}

TEST(BrevlinTranslatorTest, InstantMacro) {
  const Bytes zeros = [] {
    Bytes b(kInstantMacroSize, 0);
    b[0] = 0xFB;
    return b;
  }();
  {
    Harness h;  // another model: zeros kept, 0
    EXPECT_EQ(h.translator.LoadInstantMacro(), 0);
    EXPECT_EQ(Bytes(h.translator.InstantMacro().begin(), h.translator.InstantMacro().end()), zeros);
    h.translator.DownloadNewMacroSet();  // nothing for another model
    EXPECT_FALSE(h.files.Content(std::string(kWorkingDirectory) + kInstantMacroFileName).has_value());
  }
  {
    Harness h(hestara::kModelRV20T);  // missing file: 0xFB and 42 zeros, still sent
    EXPECT_EQ(h.translator.LoadInstantMacro(), 1);
    h.Expect(1);
    h.translator.DownloadRV20Macro();
    EXPECT_EQ(h.journal, (std::vector<std::string>{"queue: " + Hex(zeros) + " t1"}));
  }
  {
    Harness h(hestara::kModelRV20T);  // a short file overwrites only its bytes; a longer one only 43
    h.PutFile(kInstantMacroFileName, Bytes{0xFB, 0x01, 0x02});
    Bytes expected = zeros;
    expected[1] = 0x01;
    expected[2] = 0x02;
    h.Expect(1);
    h.translator.DownloadRV20Macro();
    EXPECT_EQ(h.journal.back(), "queue: " + Hex(expected) + " t1");
    h.PutFile(kInstantMacroFileName, Bytes(60, 0x11));
    EXPECT_EQ(h.translator.LoadInstantMacro(), 1);
    EXPECT_EQ(Bytes(h.translator.InstantMacro().begin(), h.translator.InstantMacro().end()),
              Bytes(kInstantMacroSize, 0x11));
  }
}

TEST(BrevlinTranslatorTest, DecodeDataAsTheSerialBridgeWithItsDifferences) {
  {
    Harness h;
    const Bytes upload = {0x03, 0x02, 0x66, 0x62};
    Bytes buffer = upload;
    buffer.resize(hestara::kDrvBufferSize, 0);
    EXPECT_CALL(h.queue, NoteReceivedAddress(0x66));
    EXPECT_CALL(h.queue, AddressMask(6)).WillOnce(Return(0x0040));
    EXPECT_CALL(h.queue, NoteReceivedFunction(6));
    h.translator.DecodeData(buffer);
    EXPECT_EQ(h.clients.posted, (std::vector<Bytes>{upload}));
    // No line of one blank at the end.
    EXPECT_EQ(h.journal, (std::vector<std::string>{"screen: Bytes: 03", "screen: Bitmap: 02", "screen: Item 1: A1",
                                                   "screen: Item 2: A On"}));
    EXPECT_EQ(h.eventLog.entries, (std::vector<RecordingEventLog::Entry>{{kEntryAddress, {0x66}},
                                                                        {kEntryFunction, {0x62}}}));
    ASSERT_EQ(h.status.updates.size(), 1u);
    EXPECT_EQ(h.status.updates[0].message, (Bytes{0x06, 0x62}));
    EXPECT_EQ(h.status.updates[0].mask, 0x0040);
    EXPECT_EQ(h.translator.HistoryBuffer(), "A1");
  }
  {
    Harness h;  // a Hail Request is answered on the own house, at the back of the queue
    hestara::platform::Write(h.settings, h.strings, "Housecode", "B");
    EXPECT_CALL(h.queue, AddressMask(_)).WillRepeatedly(Return(0));
    EXPECT_CALL(h.queue, NoteReceivedFunction(6));
    h.Expect(1);
    h.translator.DecodeData(Bytes{0x02, 0x01, 0x68});
    EXPECT_EQ(h.journal.back(), "screen: Item 1: A Hail Request");
    EXPECT_EQ(h.journal[h.journal.size() - 2], "queue: 06 E9");
  }
  {
    Harness h;  // All Units Off: the whole house, the mask left empty; Preset Dim and Dim lines
    EXPECT_CALL(h.queue, ClearAddressMask(6));
    EXPECT_CALL(h.queue, AddressMask(_)).WillRepeatedly(Return(0));
    EXPECT_CALL(h.queue, NoteReceivedFunction(_)).Times(3);
    EXPECT_CALL(h.queue, NoteReceivedAddress(0x66));
    h.translator.DecodeData(Bytes{0x06, 0x13, 0x60, 0x64, 0x69, 0x66, 0x8B});
    EXPECT_EQ(h.status.updates.at(0).mask, 0xFFFF);
    EXPECT_EQ(h.status.updates.at(1).message, (Bytes{0x06, 0x64}));
    EXPECT_EQ(h.status.updates.at(1).level, 0x69);
    EXPECT_THAT(h.journal, ::testing::IsSupersetOf({"screen: Item 1: A All Units Off",
                                                   "screen: Item 2: A Dim Level = 50", "screen: Item 4: A1",
                                                   "screen: Item 5: A Preset Dim Value = 17"}));
  }
  {
    Harness h;  // a section named by the address runs and ends the decoding
    h.PutFile("zorv.mac", "[A1]\nCommand00=B2 On\n");
    h.Expect(2);
    h.translator.DecodeData(Bytes{0x03, 0x02, 0x66, 0x62});
    EXPECT_EQ(h.journal, (std::vector<std::string>{"screen: Bytes: 03", "screen: Bitmap: 02", "screen: B2 On",
                                                   "queue: 04 EE", "queue: 06 E2", "screen: Macro Received"}));
  }
  {
    Harness h;  // a count beyond the buffer reads no further than it
    EXPECT_CALL(h.queue, NoteReceivedAddress(_)).Times(AnyNumber());
    h.translator.DecodeData(Bytes{0xFF, 0x00, 0x66});
    EXPECT_EQ(h.clients.posted.at(0), (Bytes{0xFF, 0x00, 0x66}));
  }
}

// The real transmit queue behind the translator, built as the program builds it.
using BrevlinLanguageTest = BrevlinFixture;

TEST_F(BrevlinLanguageTest, AClientLineReachesTheTransmitQueue) {
  struct Shown : IWindowShow {
    void ShowMainWindow(bool) override {}
  } shown;
  RecordingUploads uploads;
  TableLevels levels;
  std::atomic<std::int32_t> bMonitor{0};
  hestara::fakes::FakePrograms programs;
  hestara::fakes::FakeSerialPorts serial;
  hestara::fakes::FakePeriodicTimer tick;
  hestara::platform::Platform platform{windows, serial, tick, settings, files, programs, ui, clock};
  CBrevlinLanguage language{platform, strings,
                            LanguageParts{screen, queue, status, levels, eventLog, uploads, app, shown, bMonitor}};
  language.Translator().TranslateCommandLine(std::string_view("A1,A2 On"));
  std::vector<Bytes> queued;
  for (const auto& item : queue.qQueueBase()) queued.emplace_back(item.bytes().begin(), item.bytes().end());
  EXPECT_EQ(queued, (std::vector<Bytes>{{0x04, 0x66}, {0x04, 0x6E}, {0x06, 0x62}}));
  EXPECT_TRUE(screen.Has("A1,A2 On"));
}

}  // namespace
}  // namespace brevlin::testing
