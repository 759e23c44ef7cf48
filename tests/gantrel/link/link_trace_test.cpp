// The link's trace: lines held while a byte is on its way reach the log when
// the hold ends, exactly once and in the order traced.
#include "gantrel/link/link_trace.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/fakes/fake_comms_log.h"
#include "tests/fakes/fake_ui.h"
#include "tests/fakes/fake_windows.h"
#include "tests/fakes/link_fakes.h"

namespace gantrel {
namespace {

// Traces the same mix of lines as the link does: entries, formats, texts
// with a '%' and separators.
void TraceMix(LinkTrace& trace) {
  trace.Line(4214);        // "Input Thread: Enter WAIT State....ZZZZ"
  trace.Format(4221, 0x6Au);  // "Output Thread: output data = %02X "
  trace.Format(4217, 3);   // "Output Thread: Size of Queue = %d"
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
  trace.Line(4214);
  EXPECT_EQ(held.Lines().size(), direct.Lines().size() + 1);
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
    trace.Line(4214);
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
