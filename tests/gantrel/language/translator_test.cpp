#include "gantrel/language/translator.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "gantrel/language/programs_help.h"
#include "hestara/protocol/debug_check.h"
#include "tests/gantrel/language/translator_mocks.h"

namespace gantrel {
namespace {

using hestara::CCommand;
using ::testing::_;
using ::testing::AnyNumber;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsNull;
using ::testing::Ref;
using ::testing::Return;
using ::testing::StrEq;
using ::testing::StrictMock;
using namespace gantrel::testing;

// The request fields the translator sets, compared as one value.
struct Req {
  int bCommand, bHouse, bUnit, bLevel, bDims;
  bool operator==(const Req&) const = default;
};
Req Of(const CCommand& c) { return {c.bCommand, c.bHouse, c.bUnit, c.bLevel, c.bDims}; }
void PrintTo(const Req& r, std::ostream* os) {
  *os << "{cmd " << r.bCommand << ", house " << r.bHouse << ", unit " << r.bUnit << ", level " << r.bLevel
      << ", dims " << r.bDims << "}";
}

// What the link would send for the request: "04 66|06 62"; empty for nothing.
std::string WireBytes(const CCommand& request) {
  hestara::CPortCommand record;
  if (!record.BuildFrom(request, nullptr)) return "";
  std::string out;
  for (int chunk = 1; chunk <= record.ChunkCount(); ++chunk) {
    if (chunk > 1) out += '|';
    for (int i = record.iChunkEnd[chunk - 1]; i < record.iChunkEnd[chunk]; ++i) {
      char hex[4];
      std::snprintf(hex, sizeof hex, i == record.iChunkEnd[chunk - 1] ? "%02X" : " %02X", record.pbData[i]);
      out += hex;
    }
  }
  return out;
}

// A translator with every collaborator mocked; any call not expected fails.
// Its requests go through a sink on the harness's queue path into the mocked
// queue. The translator first reads J10, as an earlier line would have.
struct Harness {
  explicit Harness(QueuePath path = QueuePath::kMainThread, bool withStatus = true)
      : translator({strings, log, help, macros, delays, dims, withStatus ? &status : nullptr}), sink(queue, path) {
    auto record = [this](CCommand& r) {
      queued.push_back(Of(r));
      last = r;
      r.bCommand = hestara::kCmdNone;
      return 0L;
    };
    ON_CALL(queue, QueueMessage(_)).WillByDefault(record);
    ON_CALL(queue, QueueMessageFromEngine(_)).WillByDefault(record);
    EXPECT_CALL(log, HandleOutput(IsText("J10 Status Request")));
    if (path == QueuePath::kEngine) {
      EXPECT_CALL(queue, QueueMessageFromEngine(_));
    } else {
      EXPECT_CALL(queue, QueueMessage(_));
    }
    Translate("J10 Status Request");
    queued.clear();
    previousTrace = hestara::SetDebugTrace([this](std::string_view t) { traces.emplace_back(t); });
  }
  ~Harness() { hestara::SetDebugTrace(previousTrace); }

  // Translates a copy of the text and checks that the text is left as it was.
  int Translate(const std::string& text, char chType = 0, char bAdjust = 1, const char* mac = nullptr) {
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back('\0');
    const int result = translator.TranslateCommandLine(buffer.data(), chType, bAdjust, mac, sink);
    EXPECT_EQ(std::string(buffer.data()), text);
    return result;
  }

  hestara::GantrelStringTable strings;
  StrictMock<MockCommsLog> log;
  StrictMock<MockHelpViewer> help;
  StrictMock<MockMacroRunner> macros;
  StrictMock<MockDelayHandler> delays;
  StrictMock<MockDimAdjuster> dims;
  StrictMock<MockCommandQueue> queue;
  StrictMock<MockHouseStatus> status;
  CTranslator translator;
  CQueueSink sink;
  hestara::DebugOutput previousTrace;
  std::vector<std::string> traces;
  std::vector<Req> queued;  // every request given to the sink, in order
  CCommand last;            // the last of them
};

struct LineCase {
  const char* text;
  Req request;                           // the line's own request (kNone: none is given)
  std::string bytes;                     // what the link sends for it
  std::vector<Req> queued = {};          // requests given before the line's own, in order
  std::vector<std::uint8_t> house = {};  // function bytes of the whole-house status updates
  bool toggles = false;                  // the debug window was toggled
};

TEST(TranslatorTest, AddressAndFunctionLines) {
  constexpr int kNone = hestara::kCmdNone;
  const LineCase cases[] = {
      {"A1 On", {64, 0, 0, 0, 0}, "04 66|06 62"},
      {"a1 on", {64, 0, 0, 0, 0}, "04 66|06 62"},
      {"!A1 On", {64, 0, 0, 0, 0}, "04 66|06 62"},
      {"A1 On, Delay 000", {64, 0, 0, 0, 0}, "04 66|06 62"},
      {"P16 Off", {65, 15, 15, 0, 0}, "04 CC|06 C3"},
      {"A16 Off", {65, 0, 15, 0, 0}, "04 6C|06 63"},
      // A unit outside 1..16 keeps the unit an earlier line left (J10: code 15).
      {"A17 Off", {65, 0, 9, 0, 0}, "04 6F|06 63"},
      {"A0 Off", {65, 0, 9, 0, 0}, "04 6F|06 63"},
      // A list: the request carries the last address; a unitless one keeps the unit before it.
      {"A1,B2 On", {64, 1, 1, 0, 0}, "04 EE|06 E2"},
      {"A1,B17 On", {64, 1, 0, 0, 0}, "04 E6|06 E2"},
      {"B3 Dim 50", {67, 1, 2, 105, 0x58}, "04 E2|5E E4"},
      // The lines the "Dim To" pass and the memory image produce.
      {"A1,A2,A3 Dim 050%, Delay 000", {67, 0, 2, 105, 0x58}, "04 62|5E 64"},
      {"A1,A10 On, Delay 000", {64, 0, 9, 0, 0}, "04 6F|06 62"},
      {"A 12 On", {64, 0, 11, 0, 0}, "04 6B|06 62"},
      {"A1 Dim 050%", {67, 0, 0, 105, 0x58}, "04 66|5E 64"},
      {"A1 Dim50", {67, 0, 0, 105, 0x58}, "04 66|5E 64"},
      {"A1 Dim 100", {67, 0, 0, 210, 0xA0}, "04 66|A6 64"},
      {"A1 Dim 0", {67, 0, 0, 0, 0x08}, "04 66|0E 64"},
      {"A1 Bright 50", {66, 0, 0, 105, 0x58}, "04 66|5E 65"},
      {"A1 Dim 198", {67, 0, 0, 147, 0x70}, "04 66|76 64", {{66, 0, 0, 210, 0xB0}}},
      // A level beyond int is limited, so the arithmetic stays defined.
      {"A1 Dim 99999999999", {67, 0, 0, 0xBD, 0x70}, "04 66|76 64", {{66, 0, 0, 210, 0xB0}}},
      {"C All Lights Off", {69, 2, 9, 0, 0}, "04 26|06 26"},
      {"C7 All Lights Off", {69, 2, 6, 0, 0}, "04 26|06 26"},
      {"C5 All Lights On", {68, 2, 4, 0, 0}, "04 21|06 21", {}, {0x21}},
      {"A All Units Off", {70, 0, 9, 0, 0}, "04 6F|06 60", {}, {0x60}},
      {"A1 All Units Off", {70, 0, 0, 0, 0}, "04 66|06 60", {}, {0x60}},
      {"A1 All", {70, 0, 0, 0, 0}, "04 66|06 60", {}, {0x60}},
      {"M13 Status Request", {15, 12, 12, 0, 0}, "04 00|06 0F"},
      {"C2 Extended Code 023b", {71, 2, 1, 0, 0}, "07 27 0E 02 3B"},
      {"C2 Extended Code 31", {71, 2, 1, 0, 0}, "07 27 0E 00 31"},
      {"C2 extended code  1F31", {71, 2, 1, 0, 0}, "07 27 0E 1F 31"},
      // The text ends where the name has a blank: the word matches, no digits follow.
      {"C2 Extended", {71, 2, 1, 0, 0}, "07 27 0E 00 00"},
      {"A1 Hail Request", {kNone}, ""},
      {"A1 Preset Dim 5", {kNone}, ""},
      {"A1 Status Off", {kNone}, ""},
      {"A1 Blink", {kNone}, "", {}, {}, true},
      // Z is no house letter: the O of "On" is taken as one and no word is left.
      {"Z1 On", {kNone}, "", {}, {}, true},
      {"P", {kNone}, "", {}, {}, true},
      {"xyz 123", {kNone}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Harness h;
    EXPECT_CALL(h.log, HandleOutput(IsText(c.text[0] == '!' ? c.text + 1 : c.text)));
    if (c.toggles) EXPECT_CALL(h.log, ToggleDebugWindow()).WillOnce(Return(1));
    std::vector<Req> given = c.queued;
    if (c.request.bCommand != kNone) given.push_back(c.request);
    EXPECT_CALL(h.queue, QueueMessage(_)).Times(static_cast<int>(given.size()));
    std::vector<std::uint8_t> house;
    EXPECT_CALL(h.status, UpdateWholeHouse(_)).Times(AnyNumber()).WillRepeatedly([&](std::uint8_t b) {
      house.push_back(b);
    });

    EXPECT_EQ(h.Translate(c.text), 0);
    EXPECT_EQ(h.queued, given);
    if (c.request.bCommand != kNone) {
      EXPECT_EQ(WireBytes(h.last), c.bytes);
    }
    EXPECT_EQ(house, c.house);
  }
}

TEST(TranslatorTest, LogLineAndDebugTraces) {
  struct Case {
    const char* text;
    std::vector<std::string> traces;
  };
  const Case cases[] = {
      {"A1,B2 On", {"A1,B2 On\n", "ready to send\n", "ready to send\n"}},
      {"C2 Extended Code 023b", {"C2 Extended Code 023b\n"}},
      {"A1 Hail Request", {"A1 Hail Request\n", "ready to send\n", "Unsupported command type\n"}},
      {"A1 Status On", {"A1 Status On\n", "ready to send\n", "Unsupported command type\n"}},
      {"A1 Dim 198", {"A1 Dim 198\n", "ready to send\n", "IDS_COMMSPREBRIGHT\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Harness h;
    EXPECT_CALL(h.log, HandleOutput(IsText(c.text)));
    EXPECT_CALL(h.queue, QueueMessage(_)).Times(AnyNumber());
    h.Translate(c.text);
    EXPECT_THAT(h.traces, ElementsAreArray(c.traces));
  }
}

TEST(TranslatorTest, KeywordCommandsAreHandedOn) {
  {
    Harness h;
    EXPECT_EQ(h.Translate(""), 0);
  }
  for (const char* text : {"/?", "/h", "/Help"}) {
    SCOPED_TRACE(text);
    Harness h;
    EXPECT_CALL(h.help, ShowHelpKeyword(StrEq("RIDEVADI.HLP"), StrEq("Contents")));
    EXPECT_EQ(h.Translate(text), 1);
  }
  for (const char* text : {"SHOW", "show me"}) {
    Harness h;
    EXPECT_CALL(h.log, ShowDebugWindow());
    EXPECT_EQ(h.Translate(text), 1);
  }
  {
    Harness h;
    EXPECT_CALL(h.log, HideDebugWindow());
    EXPECT_EQ(h.Translate("Hide"), 1);
  }
  struct MacroCase {
    const char* text;
    const char* section;
  };
  for (const auto& c : {MacroCase{"Macro Evening", "Evening"}, MacroCase{"MacroEvening", "vening"},
                        MacroCase{"!macro Evening", "Evening"}, MacroCase{"Macro", ""},
                        MacroCase{"Macro A1 On, Delay 005", "A1 On, Delay 005"}}) {
    SCOPED_TRACE(c.text);
    Harness h;
    EXPECT_CALL(h.macros, ReadMacro(StrEq(c.section), kMacroFromClient, IsNull(), Ref(h.sink))).WillOnce(Return(1));
    EXPECT_EQ(h.Translate(c.text, 0, 0, "Morning"), 1);
    EXPECT_TRUE(h.queued.empty());
  }
}

TEST(TranslatorTest, DelayedLinesGoToTheScheduler) {
  for (const char* text : {"A1 On, Delay 005", "A1 On, delay 5", "Delay 1 A1 On"}) {
    SCOPED_TRACE(text);
    Harness h;
    EXPECT_CALL(h.delays, RelativeDelayFile(StrEq(text), StrEq("Evening"))).WillOnce(Return(1));
    EXPECT_EQ(h.Translate(text, 0, 0, "Evening"), 1);
    EXPECT_TRUE(h.queued.empty());
  }
  {
    Harness h;  // without the "!"
    EXPECT_CALL(h.delays, RelativeDelayFile(StrEq("A1 On, Delay 005"), IsNull())).WillOnce(Return(1));
    EXPECT_EQ(h.Translate("!A1 On, Delay 005", 0, 1), 1);
  }
  {
    Harness h;  // traffic the interface already sent: dropped
    EXPECT_EQ(h.Translate("A1 On, Delay 005", 2, 1), 1);
    EXPECT_TRUE(h.queued.empty());
  }
}

TEST(TranslatorTest, DimToPassRunsFirstWhenAsked) {
  for (char chType : {0, 2}) {
    Harness h;
    // The pass gets the caller's sink: its lines' requests go where the caller's would.
    EXPECT_CALL(h.dims, AdjustDimCommands(StrEq("A1,A2 Dim To 050%, Delay 000"), chType, Ref(h.sink)));
    EXPECT_EQ(h.Translate("!A1,A2 Dim To 050%, Delay 000", chType, 0), 1);
    EXPECT_TRUE(h.queued.empty());
  }
}

TEST(TranslatorTest, PreBrightenFollowsTypeAndQueuePath) {
  {
    Harness h;  // replayed traffic: nothing is queued, the dim is still set
    EXPECT_CALL(h.log, HandleOutput(_));
    EXPECT_CALL(h.queue, QueueMessage(_));
    h.Translate("A1 Dim 198", 2);
    EXPECT_THAT(h.queued, ElementsAre(Req{67, 0, 0, 147, 0x70}));
    EXPECT_THAT(h.traces, ::testing::Contains("IDS_COMMSPREBRIGHT\n"));
  }
  {
    Harness h(QueuePath::kEngine);
    EXPECT_CALL(h.log, HandleOutput(_));
    EXPECT_CALL(h.queue, QueueMessageFromEngine(_)).Times(2);
    h.Translate("B3 Bright 150");
    EXPECT_THAT(h.queued, ElementsAre(Req{66, 1, 2, 210, 0xB0}, Req{66, 1, 2, 46, 0x28}));
  }
}

TEST(TranslatorTest, WithoutStatusTableWholeHouseCommandsStillTranslate) {
  Harness h(QueuePath::kMainThread, false);
  EXPECT_CALL(h.log, HandleOutput(_)).Times(2);
  EXPECT_CALL(h.queue, QueueMessage(_)).Times(2);
  h.Translate("D All Units Off");
  h.Translate("D4 All Lights On");
  EXPECT_THAT(h.queued, ElementsAre(Req{70, 3, 9, 0, 0}, Req{68, 3, 3, 0, 0}));
}

class MockPrograms : public hestara::platform::IPrograms {
 public:
  MOCK_METHOD(bool, Start,
              (const std::string& program, const std::vector<std::string>& arguments,
               const std::string& workingDirectory, bool hidden),
              (override));
  MOCK_METHOD(bool, ShowHelp, (const std::string& helpFile), (override));
  MOCK_METHOD(bool, ShowFolder, (const std::string& directory), (override));
};

TEST(ProgramsHelpTest, OpensTheHelpFileThroughThePlatformAndIgnoresAFailure) {
  StrictMock<MockPrograms> programs;
  CProgramsHelp help(programs);
  EXPECT_CALL(programs, ShowHelp("RIDEVADI.HLP")).WillOnce(Return(false));
  help.ShowHelpKeyword("RIDEVADI.HLP", "Contents");
}

}  // namespace
}  // namespace gantrel
