// The client requests (WM_COPYDATA) and the messages the bridge sends back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "gantrel/program/msg_interface.h"
#include "tests/gantrel/program/program_fakes.h"

namespace gantrel::program_testing {
namespace {

using R = hestara::ClientRequest;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The bridge is a member of the derived class, so it is destroyed before the fakes it was built
// on. Start-up has already run when a test body begins, and its entries are wiped from the journal
// and the window record, so expectations list just what the requests cause.
class RequestTest : public ::testing::Test, public BridgeFixture {
 protected:
  void SetUp() override {
    SetComIndex(settings, 2);
    bridge = std::make_unique<CMsgInterface>(platform, strings, factory);
    ASSERT_EQ(bridge->Create(), StartResult::kRunning);
    journal.clear();
    windows.ClearSent();
  }
  // Turns the named code into its number and forwards to the overload below, which also takes
  // numbers that have no name in R.
  std::uint32_t Request(R code, std::span<const std::uint8_t> bytes = {}, WindowHandle client = kClient) {
    return Request(hestara::Code(code), bytes, client);
  }
  std::uint32_t Request(std::uint32_t code, std::span<const std::uint8_t> bytes = {}, WindowHandle client = kClient) {
    // An empty payload is passed as a null pointer with size 0, so the rows without bytes also
    // exercise the bridge's handling of a missing data pointer. The record merely points at the
    // caller's bytes, which must stay alive until the call returns.
    const CopyDataRecord cds{code, static_cast<std::uint32_t>(bytes.size()), bytes.empty() ? nullptr : bytes.data()};
    return bridge->ProcessWM_COPYDATA(client, &cds);
  }
  // The byte count is a separate argument because the copy-rule test claims lengths that differ
  // from the text's real one. A count of size() + 1 is still readable, since std::string keeps a
  // zero after its last character.
  std::uint32_t Text(R code, const std::string& text, std::uint32_t cbData) {
    const CopyDataRecord cds{hestara::Code(code), cbData, reinterpret_cast<const std::uint8_t*>(text.data())};
    return bridge->ProcessWM_COPYDATA(kClient, &cds);
  }
  // Counts the terminator, because the bridge drops the last counted byte: "A1 On" has 5
  // characters and goes out with a count of 6.
  std::uint32_t Command(const std::string& text) { return Text(R::kCommand, text, static_cast<std::uint32_t>(text.size() + 1)); }
  // Four different bytes, so that the "Bin" lines show the byte order of the logged handle: lowest
  // byte first, "01 02 03 04".
  static constexpr WindowHandle kClient = 0x04030201;
  std::unique_ptr<CMsgInterface> bridge;
};

// The journal field is the complete expected list in order, so an extra entry fails a case just as
// a missing one does.
struct RequestCase {
  R code;
  std::vector<std::uint8_t> payload;
  std::vector<std::string> journal;
};

// One bridge serves all rows, so state carries over from row to row: the unregister row empties
// the chain again before the later ones. No GUI window exists here, which is why the status table
// row yields a log line and no send. Clock payloads are read lowest byte first: {1, 0, 0, 0}
// becomes the 1 in "DownloadClock 0,1,0", while an empty payload logs and downloads nothing.
TEST_F(RequestTest, EveryRequestCodeHasItsEffectLogLineAndResult) {
  const std::uint8_t one[4] = {1, 0, 0, 0};
  const std::vector<RequestCase> cases = {
      {R::kRegister, {}, {"Bin 4120 01 02 03 04"}},
      {R::kUnregister, {}, {"Bin 4121 01 02 03 04"}},
      {R::kStatusTable, {}, {"Log 4106"}},
      {R::kMacroTimerPurge, {}, {"Log 4108", "DownloadClock 0,0,1"}},
      {R::kMacroTimerPurgeHigh, {}, {"Log 4108", "DownloadClock 0,0,1"}},
      {R::kTimerPurge, {}, {"Log 4108", "DownloadClock 0,0,1"}},
      {R::kDownloadEeprom, {}, {"Log 4110", "LoadEEPROMMacro"}},
      {R::kDownloadEepromHigh, {}, {"Log 4110", "LoadEEPROMMacro"}},
      {R::kInterfaceStatus, {}, {"Log 4111", "Queue cmd=7 data=8B"}},
      {R::kInterfaceStatusHigh, {}, {"Log 4111", "Queue cmd=7 data=8B"}},
      {R::kBatteryLevel, {}, {"Log 4112", "Queue cmd=7 data=8B"}},
      {R::kBatteryLevelHigh, {}, {"Log 4112", "Queue cmd=7 data=8B"}},
      {R::kDownloadClock, {}, {"Log 4113"}},
      {R::kDownloadClock, {one, one + 4}, {"Log 4113", "DownloadClock 0,1,0"}},
      {R::kDownloadClockHigh, {one, one + 4}, {"Log 4113", "DownloadClock 0,1,0"}},
      {R::kSetClock, {2}, {"Log 4113", "DownloadClock 0,2,0"}},  // a short payload: the missing bytes count 0
      {R::kChangeBattery, {}, {"Log 4114", "DownloadClock 1,0,0"}},
      {R::kChangeBatteryHigh, {}, {"Log 4114", "DownloadClock 1,0,0"}},
      {R::kMonitorOpen, {}, {"Log 4115"}},
      {R::kMonitorClosed, {}, {"Log 4116"}},
      {R::kCommunicationsTest, {}, {"Log 4119", "SetComTest", "SetPortNumber 2", "DownloadClock 0,0,0"}},
      {R::kHailTest, {'B'}, {"Log 4118", "Queue cmd=8 house=14"}},
      {R::kHailTest, {'b'}, {"Log 4118", "Queue cmd=8 house=16"}},
      {R::kHailTest, {}, {"Log 4118", "Queue cmd=8 house=16"}},
      {R::kGuiClosed, {}, {"Log 4117", "TransferStatusToFile"}},
  };
  for (const auto& c : cases) {
    journal.clear();
    EXPECT_EQ(Request(c.code, c.payload), 0u) << hestara::Code(c.code);
    EXPECT_EQ(journal, c.journal) << "code " << hestara::Code(c.code);
  }
  // Unhandled codes answer 1 and leave no trace in the journal, unlike the 0 of the rows above.
  // Code 18, which the bridge puts on its own uploads, is refused as a request too.
  for (std::uint32_t code : {0u, 5u, 6u, 8u, 9u, 10u, 17u, 18u, 4101u, 4102u, 4111u, 4113u}) {
    journal.clear();
    EXPECT_EQ(Request(code), 1u) << code;
    EXPECT_THAT(journal, IsEmpty()) << code;
  }
}

TEST_F(RequestTest, MonitorFlagFollowsOpenAndClose) {
  Request(R::kMonitorOpen);
  EXPECT_EQ(bridge->Monitor(), 1);
  Request(R::kMonitorClosed);
  EXPECT_EQ(bridge->Monitor(), 0);
}

// A missing record or a zero client answers 0, not the 1 of an unknown code. Code 5 from client 0
// shows the order of the checks: the client is tested before the code, otherwise the result would
// be 1.
TEST_F(RequestTest, NoRecordOrNoClientDoesNothing) {
  EXPECT_EQ(bridge->ProcessWM_COPYDATA(kClient, nullptr), 0u);
  const CopyDataRecord reg{1, 0, nullptr};
  EXPECT_EQ(bridge->ProcessWM_COPYDATA(0, &reg), 0u);
  const CopyDataRecord unknown{5, 0, nullptr};
  EXPECT_EQ(bridge->ProcessWM_COPYDATA(0, &unknown), 0u);
  EXPECT_THAT(journal, IsEmpty());
  EXPECT_THAT(bridge->Messages().Chain(), IsEmpty());
}

TEST_F(RequestTest, StatusRequestGoesOnlyToTheGuiWindow) {
  EXPECT_EQ(Request(R::kStatusTable), 0u);
  EXPECT_THAT(windows.CopyData(), IsEmpty());  // no GUI window: nothing sent

  // The window appears after a request that found none, so the bridge has to look for it again
  // with the next request.
  const WindowHandle gui = windows.AddWindow("ZorvGUIClass", "Hestara");
  // A registered client is present on purpose: the single send expected below proves that the
  // table does not go to the chain.
  Request(R::kRegister);
  // The first and last entries are marked so that a table cut short or shifted on its way would
  // show.
  factory.status->table[0] = 100;
  factory.status->table[1023] = 255;
  EXPECT_EQ(Request(R::kStatusTable), 0u);
  const auto sent = windows.CopyData();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].to, gui);
  EXPECT_EQ(sent[0].from, bridge->Window());
  EXPECT_EQ(sent[0].code, 4u);
  ASSERT_EQ(sent[0].data.size(), 1024u);
  EXPECT_EQ(sent[0].data[0], 100);
  EXPECT_EQ(sent[0].data[1023], 255);
}

// The chain holds a handle once and keeps the order of registration. Its contents carry through
// the test: A from the first part is still registered when B and C join, so removing B leaves A
// and C.
TEST_F(RequestTest, RegistrationChain) {
  auto& messages = bridge->Messages();
  const std::uint8_t upload[] = {2, 0x01, 0x62};
  // A twice: one upload reaches A once.
  Request(R::kRegister, {}, 0xA);
  Request(R::kRegister, {}, 0xA);
  messages.PostRxBuffer(upload);
  auto sent = windows.CopyData();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].to, 0xAu);
  EXPECT_EQ(sent[0].code, 18u);
  EXPECT_EQ(sent[0].from, bridge->Window());
  EXPECT_EQ(Hex(sent[0].data), "02 01 62");

  // A, B, C with B unregistered: A then C, once each.
  windows.ClearSent();
  Request(R::kRegister, {}, 0xB);
  Request(R::kRegister, {}, 0xC);
  Request(R::kUnregister, {}, 0xB);
  messages.PostRxBuffer(upload);
  sent = windows.CopyData();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].to, 0xAu);
  EXPECT_EQ(sent[1].to, 0xCu);

  // Unregistering a window that never registered: chain unchanged, line logged.
  journal.clear();
  // Unregistering an unknown window still counts as handled and answers 0. The handle is logged
  // lowest byte first, so 0xD reads "0D 00 00 00".
  EXPECT_EQ(Request(R::kUnregister, {}, 0xD), 0u);
  EXPECT_THAT(messages.Chain(), ElementsAre(0xAu, 0xCu));
  EXPECT_THAT(journal, ElementsAre("Bin 4121 0D 00 00 00"));
}

// The callback changes the chain while the upload loop is still walking it, which would upset a
// loop over the live list. The expected sends are A and B for the first upload, then A alone for
// the second.
TEST_F(RequestTest, UploadWalksACopyOfTheChain) {
  Request(R::kRegister, {}, 0xA);
  Request(R::kRegister, {}, 0xB);
  // A answers the upload by unregistering B: B still gets this upload, not the next.
  windows.onSend = [&](WindowHandle to, std::uint32_t code) {
    if (to == 0xA && code == 18) Request(R::kUnregister, {}, 0xB);
  };
  const std::uint8_t upload[] = {1, 0x62};
  bridge->Messages().PostRxBuffer(upload);
  windows.onSend = nullptr;
  bridge->Messages().PostRxBuffer(upload);
  const auto sent = windows.CopyData();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[1].to, 0xBu);
  EXPECT_EQ(sent[2].to, 0xAu);
}

// Calls made off the main thread are queued, and RunPosted then sends them from the test's thread
// in the order they were made: upload, status table, application data.
TEST_F(RequestTest, MessagesFromOtherThreadsAreSentByTheMainThreadInHandOverOrder) {
  const WindowHandle gui = windows.AddWindow("ZorvGUIClass", "Hestara");
  const WindowHandle comms = windows.AddWindow("ZorvClass", "Hestara(TM) Communications");
  Request(R::kRegister, {}, 0xA);
  // Starts at 99 so that the 0 checked later must have been written by the call. A caller on
  // another thread gets 0 at once, as the reply is not known yet.
  std::uint32_t appDataResult = 99;
  std::thread input([&] {
    const std::uint8_t upload[] = {2, 0x01, 0x62};
    bridge->Messages().PostRxBuffer(upload);
    // This buffer is gone when the thread ends, before anything is sent. The 7 found in the sent
    // data therefore shows that the bytes were copied at the hand-over.
    std::uint8_t status[1024] = {7};
    bridge->Messages().AdviseWindows(bridge->Window(), status);
    const std::uint8_t value[4] = {0xFF, 0xFF, 0x01, 0x00};
    appDataResult = bridge->Messages().SendAppData(0xCA, value, 4);
  });
  // Joining first makes the read of appDataResult free of a data race and ensures that all three
  // calls have been queued.
  input.join();
  EXPECT_EQ(appDataResult, 0u);
  EXPECT_THAT(windows.CopyData(), IsEmpty());  // nothing sent on the input thread

  windows.RunPosted();
  const auto sent = windows.CopyData();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].to, 0xAu);
  EXPECT_EQ(sent[0].code, 18u);
  EXPECT_EQ(sent[1].to, gui);
  EXPECT_EQ(sent[1].code, 4u);
  EXPECT_EQ(sent[1].data[0], 7);
  EXPECT_EQ(sent[2].to, comms);
  // The identifier sits above the low 16 bits, which hold 0x100F: 0xCA gives 0xCA100F, and 0xD2 in
  // the next test gives 0xD2100F.
  EXPECT_EQ(sent[2].code, 0xCA100Fu);
  EXPECT_EQ(Hex(sent[2].data), "FF FF 01 00");
  for (const auto& s : sent) EXPECT_EQ(s.thread, std::this_thread::get_id());
}

// On the main thread the send happens within the call, so the window's own reply comes back. A
// result of 0 can also mean that there was no window to send to.
TEST_F(RequestTest, AppDataOnTheMainThreadReturnsTheReply) {
  const std::uint8_t value[4] = {1, 0, 0, 0};
  EXPECT_EQ(bridge->Messages().SendAppData(0xD2, value, 4), 0u);  // no communications window
  EXPECT_THAT(windows.CopyData(), IsEmpty());
  windows.AddWindow("ZorvClass", "Hestara(TM) Communications");
  windows.peerReply = 42;
  EXPECT_EQ(bridge->Messages().SendAppData(0xD2, value, 4), 42u);
  ASSERT_EQ(windows.CopyData().size(), 1u);
  EXPECT_EQ(windows.CopyData()[0].code, 0xD2100Fu);
}

// cbData is the length the sender claims, which need not match the payload; translated is the text
// that must reach the translator.
struct TextCase {
  std::string payload;
  std::uint32_t cbData;
  std::string translated;
};

// The low 16 bits of the count, less one for the terminator, limit the copy; it also ends at a
// zero byte and at 263 characters. Thus 0x10006 counts as 6 and copies 5 characters, 301 allows
// 300 but is cut to 263, and 0x10000 counts as 0 and gives an empty text instead of wrapping round
// to a huge length.
TEST_F(RequestTest, CommandTextCopyRule) {
  const std::string longText(300, 'x');
  const std::vector<TextCase> cases = {
      {"A1 On", 6, "A1 On"},
      {"A1 On", 5, "A1 O"},                 // counted without its terminator: the last character is lost
      {std::string("A1\0On", 6), 6, "A1"},  // stops at a zero byte
      {"A1 On", 0x10006, "A1 On"},          // only the low 16 bits count
      {"A1 On", 0x10000, ""},
      {"A1 On", 1, ""},
      {longText, 301, std::string(263, 'x')},
  };
  for (const auto& c : cases) {
    journal.clear();
    std::string payload = c.payload;
    payload.resize(std::max<std::size_t>(payload.size(), 301), '\0');  // the sender's bytes stay readable
    // Sent with kCommandHigh, while the Command helper uses kCommand, so the tests cover both
    // codes for command texts.
    EXPECT_EQ(Text(R::kCommandHigh, payload, c.cbData), 0u);
    EXPECT_STREQ(bridge->CommandText(), c.translated.c_str());
    EXPECT_THAT(journal, ElementsAre("Line New command issued:", "Line " + c.translated + " (sep)",
                                     "Translate [" + c.translated + "] 00"))
        << c.cbData;
  }
}

// "Ring" in this exact case anywhere in the text keeps it from the translator, as "A1 Ringer"
// shows. Just the 1 and 0 texts queue a ring command; "Ring 2" is logged and goes no further.
TEST_F(RequestTest, RingTexts) {
  Command("Ring 1");
  Command("Ring 0");
  Command("A1 Ringer");
  Command("Ring 2");
  Command("ring 1");  // not a ring text: translated
  EXPECT_THAT(journal, ElementsAre("Line New command issued:", "Line Ring 1 (sep)", "Queue cmd=99 ring=1",
                                   "Line New command issued:", "Line Ring 0 (sep)", "Queue cmd=99 ring=0",
                                   "Line New command issued:", "Line A1 Ringer (sep)", "Line New command issued:",
                                   "Line Ring 2 (sep)", "Line New command issued:", "Line ring 1 (sep)",
                                   "Translate [ring 1] 00"));
}

TEST_F(RequestTest, PortRequestWhileAChangeRunsOnlyShowsTheBox) {
  SetComIndex(settings, 2);
  // Runs inside ReopenPort, so the second request arrives nested in the first while the change is
  // still marked as running.
  factory.link->duringReopen = [&] {
    ASSERT_TRUE(bridge->PortChanging());
    const std::string again = "1 COM1";
    EXPECT_EQ(Text(R::kChangePort, again, static_cast<std::uint32_t>(again.size() + 1)), 0u);
  };
  const std::string text = "3 COM3";
  EXPECT_EQ(Text(R::kChangePort, text, static_cast<std::uint32_t>(text.size() + 1)), 0u);
  EXPECT_THAT(Boxes(ui), ElementsAre("Hestara(TM): Com Port is being changed right now, please wait"));
  // Counts by prefix so that a reopen of any port is found: the nested request for COM1 must not
  // have added a second one.
  EXPECT_EQ(std::count_if(journal.begin(), journal.end(),
                          [](const std::string& l) { return l.rfind("ReopenPort", 0) == 0; }),
            1);
  EXPECT_EQ(bridge->ConfiguredPort(), 3);
  EXPECT_FALSE(bridge->PortChanging());
}

}  // namespace
}  // namespace gantrel::program_testing

namespace gantrel::program_testing {
namespace {
// Both kMacroTimerPurge and kTimerPurge log 4108 and start the same clock download, so the trace
// text is what tells them apart. The texts do not always match the request's name, so compare them
// by position in the list.
TEST_F(RequestTest, DebugTracesOfTheRequests) {
  std::vector<std::string> traces;
  auto previous = hestara::SetDebugTrace([&](std::string_view t) { traces.emplace_back(t); });
  Request(R::kRegister);
  Request(R::kUnregister);
  Request(R::kStatusTable);
  Request(R::kMacroTimerPurge);
  Request(R::kDownloadClock);
  Request(R::kChangeBattery);
  Request(R::kTimerPurge);
  Request(R::kCommunicationsTest);
  Request(R::kInterfaceStatus);  // no trace
  // The sink refers to the local vector, so the previous one has to be put back before the vector
  // goes out of scope.
  hestara::SetDebugTrace(previous);
  EXPECT_THAT(traces, ElementsAre("AddWindow called\n", "RemoveWindow called\n", "Advisewindows called\n",
                                  "\nNew Macro called\n", "\nClearAddress | DownloadClock | SetClock called\n",
                                  "\nChangeBattery called\n", "\nMacroTimerPurge called\n",
                                  "===== DownloadClock is called ======\n"));
}
}  // namespace
}  // namespace gantrel::program_testing
