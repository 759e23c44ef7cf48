// What the traces and the event log cost: queueing a trace line (with the
// main thread writing it), appending an entry to the event-log ring, and
// reading a full ring back.
#include <benchmark/benchmark.h>

#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "bench/null_platform.h"
#include "gantrel/logs/log.h"
#include "hestara/formats/event_log_file.h"
#include "hestara/strings/string_table.h"

namespace {

using benchplatform::NullFiles;
using benchplatform::NullUi;
using benchplatform::NullWindows;

void BM_QueueTraceLine(benchmark::State& state) {
  NullFiles files;
  NullWindows windows;
  NullUi ui;
  const hestara::GantrelStringTable strings;
  gantrel::Log log(files, windows, ui, ui, strings, "comms.log", 1);
  for (auto _ : state) {
    log.FormatOutput("Output Thread: Size of Queue = %d", 3);
    log.FlushOutput();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_QueueTraceLine);

void BM_AppendEventEntry(benchmark::State& state) {
  hestara::MemoryEventLog ring;
  const std::uint8_t byte = 0x62;
  std::int32_t t = 0;
  for (auto _ : state) hestara::AppendEventEntry(ring, hestara::MakeEventEntry(++t, 6, &byte, 1));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AppendEventEntry);

void BM_ReadFullEventLog(benchmark::State& state) {
  hestara::MemoryEventLog ring;
  const std::uint8_t byte = 0x66;
  for (int i = 0; i < 4001; ++i) hestara::AppendEventEntry(ring, hestara::MakeEventEntry(i, 5, &byte, 1));
  for (auto _ : state) benchmark::DoNotOptimize(hestara::ParseEventLogEntries(ring.bytes()));
}
BENCHMARK(BM_ReadFullEventLog);

}  // namespace

BENCHMARK_MAIN();
