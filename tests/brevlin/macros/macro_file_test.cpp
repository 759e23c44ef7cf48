// The older bridge's macro file: its sections with the RV20T's rules, the
// "Suspend" key and the monitor flag.
#include "brevlin/macros/macro_file.h"

#include "tests/brevlin/language/language_harness.h"

namespace brevlin::testing {
namespace {

using ::testing::_;
using ::testing::ElementsAre;

TEST(BrevlinMacroFileTest, MacroSectionsWithTheirRules) {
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
    EXPECT_EQ(h.language.MacroFile().CheckPending("Evening"), 1);
    EXPECT_EQ(h.language.MacroFile().CheckPending("Pause"), 0);  // "null" in any case
    EXPECT_EQ(h.language.MacroFile().CheckPending("Download"), 0);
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
    EXPECT_EQ(h.language.Instant().LoadInstantMacro(), 1);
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
    EXPECT_EQ(h.language.MacroFile().ReadMacro("A1", kMacroFromPowerLine, nullptr), 0);
    EXPECT_TRUE(h.journal.empty());
  }
  {
    Harness h(hestara::kModelRV20T);  // with the RV20T any section, recorded only; the trigger is logged
    h.PutFile("zorv.mac", file);
    h.Expect(2);
    const std::uint8_t trigger = 0x62;
    EXPECT_EQ(h.language.MacroFile().ReadMacro("A1", kMacroFromPowerLine, &trigger), 1);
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

TEST(BrevlinMacroFileTest, MonitorFlagHeldDuringAClientMacro) {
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

}  // namespace
}  // namespace brevlin::testing
