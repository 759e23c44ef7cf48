// The link's trace: lines held while a byte is on its way reach the log when
// the hold ends, exactly once and in the order traced.
#include "gantrel/link/link_trace.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "gantrel/string_ids.h"
#include "tests/fakes/fake_comms_log.h"
#include "tests/fakes/fake_ui.h"
#include "tests/fakes/fake_windows.h"
#include "tests/fakes/link_fakes.h"

namespace gantrel {
namespace {

// Traces the same mix of lines as the link does: entries, formats, texts
// with a '%' and separators.
void TraceMix(LinkTrace& trace) {
  trace.Line(gantrel::ids::kInputWait);        // "Input Thread: Enter WAIT State....ZZZZ"
  trace.Format(gantrel::ids::kOutputData, 0x6Au);  // "Output Thread: output data = %02X "
  trace.Format(gantrel::ids::kOutputQueueSize, 3);   // "Output Thread: Size of Queue = %d"
  trace.Text("100% text, kept as it is");
  trace.Separator();
}

TEST(LinkTraceHold, HeldLinesAreQueuedAtTheEndOfTheHoldAsTheyWouldBeAtOnce) {
  hestara::fakes::FakeCommsLog direct;
  LinkTrace plain(&direct);
  TraceMix(plain);

  hestara::fakes::FakeCommsLog held;
  LinkTrace trace(&held);
  trace.Hold();
  TraceMix(trace);
  EXPECT_TRUE(held.Lines().empty());
  trace.EndHold();
  EXPECT_EQ(held.Lines(), direct.Lines());
  EXPECT_EQ(held.Lines()[1], "Output Thread: output data = 6A ");

  // Not held any more: at once.
  trace.Line(gantrel::ids::kInputWait);
  EXPECT_EQ(held.Lines().size(), direct.Lines().size() + 1);
}

// What the decoder, the status store and the macros write through the trace
// while a byte is handled joins the hold, after the byte's own lines, and
// reads as the log itself would have written it.
TEST(LinkTraceHold, LinesOfTheHandOversJoinTheHoldInTheOrderWritten) {
  hestara::fakes::FakeCommsLog log;
  LinkTrace trace(&log);
  ICommsLog& handOvers = trace;
  trace.Hold();
  trace.Format(gantrel::ids::kRev, 0x62u);  // "Input Thread: Rev %02X"
  trace.Format(gantrel::ids::kRevOf, 3, 3);   // "Input Thread: Rev %d of %d bytes"
  const std::uint8_t bytes[] = {0x5A, 0x02};
  EXPECT_EQ(handOvers.DisplayBinData(gantrel::ids::kBytes, bytes, 2), 1);  // "Bytes: "
  handOvers.HandleOutput(gantrel::ids::kStatusUpdate);                            // "Status Update"
  handOvers.HandleOutput(StringId(64999));                 // no such string: nothing
  handOvers.FormatOutput("Item %d", 2);
  handOvers.HandleOutput("50% kept");
  EXPECT_TRUE(log.Written().empty());
  trace.EndHold();
  EXPECT_EQ(log.Written(), (std::vector<std::string>{"Input Thread: Rev 62", "Input Thread: Rev 3 of 3 bytes",
                                                   "Bytes: 5a 02 ", "Status Update", "Item 2", "50% kept"}));
  // Not held: straight to the log, and lines the main thread writes at once
  // are never held.
  trace.Hold();
  handOvers.WriteOutputLine("New command issued:", false);
  EXPECT_EQ(log.Count("New command issued:"), 1);
  trace.EndHold();
  handOvers.HandleOutput(gantrel::ids::kStatusUpdate);
  EXPECT_EQ(log.Count("Status Update"), 2);

  // Another thread's line written during the input thread's hold follows
  // the lines held before it.
  log.Clear();
  trace.Hold();
  trace.Format(gantrel::ids::kRev, 0x0Eu);
  std::thread other([&] { handOvers.HandleOutput(gantrel::ids::kStatusUpdate); });
  other.join();
  EXPECT_TRUE(log.Written().empty());
  trace.EndHold();
  EXPECT_EQ(log.Written(), (std::vector<std::string>{"Input Thread: Rev 0E", "Status Update"}));
}

TEST(LinkTraceHold, AHoldKeepsABoundedNumberOfLines) {
  hestara::fakes::FakeCommsLog log;
  LinkTrace trace(&log);
  trace.Hold();
  const int total = static_cast<int>(LinkTrace::kMaxKept) + 10;
  for (int i = 0; i < total; ++i) trace.Text(std::to_string(i));
  EXPECT_EQ(log.Lines().size(), LinkTrace::kMaxKept);
  trace.EndHold();
  const auto lines = log.Lines();
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(total));
  for (int i = 0; i < total; ++i) EXPECT_EQ(lines[static_cast<std::size_t>(i)], std::to_string(i));
}

TEST(LinkTraceHold, LinesKeptByTheDestructorAreNotLost) {
  hestara::fakes::FakeCommsLog log;
  {
    LinkTrace trace(&log);
    trace.Hold();
    trace.Line(gantrel::ids::kInputWait);
  }
  EXPECT_EQ(log.Lines(), std::vector<std::string>{"Input Thread: Enter WAIT State....ZZZZ"});
}

// Two threads trace while a third holds and ends holds: every line arrives
// once, and each thread's lines keep their order.
TEST(LinkTraceHold, ThreadsTracingThroughHoldsLoseAndReorderNothing) {
  hestara::fakes::FakeCommsLog log;
  LinkTrace trace(&log);
  constexpr int kLines = 2000;
  auto writer = [&](const std::string& name) {
    for (int i = 0; i < kLines; ++i) trace.Text(name + " " + std::to_string(i));
  };
  std::thread a(writer, "a");
  std::thread b(writer, "b");
  std::thread holder([&] {
    for (int i = 0; i < 500; ++i) {
      trace.Hold();
      std::this_thread::yield();
      trace.EndHold();
    }
  });
  a.join();
  b.join();
  holder.join();
  trace.EndHold();
  int next[2] = {0, 0};
  for (const auto& line : log.Lines()) {
    const int who = line[0] == 'a' ? 0 : 1;
    ASSERT_EQ(line.substr(2), std::to_string(next[who])) << line;
    ++next[who];
  }
  EXPECT_EQ(next[0], kLines);
  EXPECT_EQ(next[1], kLines);
}

}  // namespace
}  // namespace gantrel
