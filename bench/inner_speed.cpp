// The inner speed of the bridge, without the serial line: command lines
// translated a second (TranslateCommandLine into the current request), and
// uploads decoded a second (ParseCode with the real communications log, the
// event-log ring and the status table, all kept in memory; the bench plays
// the main thread and writes every queued trace line).
#include <benchmark/benchmark.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/null_platform.h"
#include "gantrel/decoding/decoder.h"
#include "gantrel/language/translator.h"
#include "gantrel/logs/log.h"
#include "gantrel/status/status_store.h"
#include "hestara/formats/event_log_file.h"
#include "hestara/strings/string_table.h"

namespace {

using benchplatform::NullFiles;
using benchplatform::NullUi;
using benchplatform::NullWindows;

// Each lookup gives back the caller's own default, so the status store and the decoder run on the
// defaults they pass in, whatever settings the machine has.
class Settings : public bridge_common::ISettingReader {
 public:
  std::string GetSetting(std::string_view, std::string_view def) override { return std::string(def); }
  std::string LocalFilePath(std::string_view name) override { return "/bench/" + std::string(name); }
  std::string GetProgramSetting(std::string_view, std::string_view def) override { return std::string(def); }
};

// Both overloads drop their message, so a notice raised during a run costs one virtual call and
// never waits for a user.
class Notices : public bridge_common::INotices {
 public:
  void SystemMessage(hestara::CommonStringId, hestara::CommonStringId, const char*, int) override {}
  void SystemMessage(hestara::CommonStringId, int, std::string_view, int) override {}
};

// The event-log ring in memory, through the same append as the file.
class RingEvents : public hestara::IEventSink {
 public:
  // The time is a counter raised before use: the first entry gets 1, the next 2. Entries stay in
  // order and no clock is read inside the timed loop. The constant 1 is returned whatever the
  // append did.
  int TimeStamp(std::uint8_t bFunction, const std::uint8_t* lpbMessage, std::uint8_t bNumBytes) override {
    hestara::AppendEventEntry(ring_, hestara::MakeEventEntry(++t_, bFunction, lpbMessage, bNumBytes));
    return 1;
  }

 private:
  hestara::MemoryEventLog ring_;
  std::int32_t t_ = 0;
};

// Takes the place of the output queue: requests are counted and nothing is kept, so memory doesn't
// grow with the number of iterations.
class CountingQueue : public gantrel::ICommandQueue {
 public:
  long QueueMessage(hestara::CCommand& request) override {
    ++queued;
    // The request is the caller's own object, passed by reference, so the caller sees it emptied
    // when the call returns.
    request.bCommand = hestara::kCmdNone;
    return 0;
  }
  long QueueMessageFromEngine(hestara::CCommand& request) override { return QueueMessage(request); }
  // The command arrives by value in an unnamed unique_ptr, so it is destroyed when the call ends;
  // only the count remains.
  void QueueAtFront(std::unique_ptr<hestara::CPortCommand>) override { ++queued; }
  std::int64_t queued = 0;
};

class NoMacros : public gantrel::IMacroRunner {
 public:
  int ReadMacro(const char*, char, const std::uint8_t*, gantrel::IRequestSink&) override { return 0; }
};
class NoDelays : public gantrel::IDelayHandler {
 public:
  int RelativeDelayFile(const char*, const char*) override { return 0; }
};
class NoDims : public gantrel::IDimAdjuster {
 public:
  void AdjustDimCommands(char*, char, gantrel::IRequestSink&) override {}
};
class CountingSink : public gantrel::IRequestSink {
 public:
  void Emit(const hestara::CCommand&) override { ++emitted; }
  std::int64_t emitted = 0;
};
class NoHelp : public gantrel::IHelpViewer {
 public:
  void ShowHelpKeyword(const char*, const char*) override {}
};
class CountingClients : public gantrel::IRxBufferSink {
 public:
  int PostRxBuffer(const std::uint8_t* buffer) override {
    // Counts the first byte as a length that leaves itself out: a buffer starting with 3 adds 4.
    // Even a buffer starting with 0 adds 1, so a total of zero means no call came.
    bytes += buffer[0] + 1;
    return 1;
  }
  std::int64_t bytes = 0;
};

// The parts every benchmark shares.
struct Parts {
  // Members are built in the order declared and destroyed in reverse. The log is handed the four
  // objects above it, and the status store is handed the log, so moving either one up would pass
  // on objects not yet constructed.
  NullFiles files;
  NullWindows windows;
  NullUi ui;
  Settings settings;
  Notices notices;
  hestara::GantrelStringTable strings;
  // ui is passed twice because NullUi implements both the message boxes and the debug window.
  gantrel::Log log{files, windows, ui, ui, strings, "/bench/comms.log", 1};
  gantrel::StatusStore status{windows, files, settings, log, notices, strings, 1};
  CountingQueue queue;
  // The main thread's share: every queued trace line is written.
  void RunMainLoop() {
    while (log.QueuedLines() != 0) log.FlushOutput();
  }
};

// Times one command line per iteration, from raw text to emitted requests, including the writing
// of the trace lines it queued. Everything is built before the loop, so set-up is not timed.
void BM_TranslateCommandLine(benchmark::State& state) {
  Parts p;
  NoHelp help;
  NoMacros macros;
  NoDelays delays;
  NoDims dims;
  CountingSink requests;
  gantrel::CTranslator translator(
      gantrel::TranslatorServices{p.strings, p.log, help, macros, delays, dims, &p.status});
  const std::vector<std::string> lines = {"A1 On", "A1 Off", "B2 Dim 50%", "C3,4,5 Bright 30%",
                                          "P16 Extended Code 023b", "D1 All Units Off"};
  // The translator takes a mutable char pointer, so it gets this scratch buffer and the strings in
  // lines stay intact. A line may have at most 127 characters, since its terminator is copied too;
  // the longest here has 22 and takes 23 bytes.
  std::vector<char> text(128);
  std::size_t i = 0;
  std::int64_t sent = 0;
  for (auto _ : state) {
    // Goes round the six lines: iterations 0 to 5 take each once, and iteration 6 starts again at
    // "A1 On".
    const std::string& line = lines[i++ % lines.size()];
    std::memcpy(text.data(), line.c_str(), line.size() + 1);
    translator.TranslateCommandLine(text.data(), 0, 1, nullptr, requests);
    // Draining inside the loop puts the cost of the trace into the figure and keeps the log's
    // queue from growing over the run.
    p.RunMainLoop();
  }
  sent = requests.emitted;
  // One request in the whole run is enough to pass. The library may call this function with a
  // single iteration, which tries only the first line, so that line has to yield a request by
  // itself.
  if (sent == 0) state.SkipWithError("no line became a request");
  // Counts lines translated, not requests emitted, so a line that yields several requests still
  // counts once.
  state.SetItemsProcessed(state.iterations());
  state.SetLabel("lines");
}
BENCHMARK(BM_TranslateCommandLine);

void BM_ParseCode(benchmark::State& state) {
  Parts p;
  RingEvents events;
  NoMacros macros;
  CountingClients clients;
  NoHelp help;
  NoDelays delays;
  NoDims dims;
  CountingSink requests;
  gantrel::CTranslator translator(
      gantrel::TranslatorServices{p.strings, p.log, help, macros, delays, dims, &p.status});
  gantrel::Decoder decoder(gantrel::DecoderServices{clients, p.log, events, macros, p.status, p.settings, p.queue,
                                                    p.windows, p.strings, translator, requests});
  // Typical uploads: an address with On, with Off, a Dim with its amount, an extended code.
  const std::vector<std::vector<std::uint8_t>> uploads = {{0x03, 0x02, 0x66, 0x62},
                                                          {0x03, 0x02, 0x66, 0x63},
                                                          {0x04, 0x06, 0x66, 0x64, 0x69},
                                                          {0x06, 0x02, 0x66, 0x67, 0x0E, 0x02, 0x3B}};
  std::size_t i = 0;
  for (auto _ : state) {
    // Only a pointer is passed, so the length has to come from the data: each row's first byte
    // equals the number of bytes after it, as 0x04 is followed by four. A new row must keep to
    // this.
    decoder.ParseCode(uploads[i++ % uploads.size()].data());
    p.RunMainLoop();
  }
  if (clients.bytes == 0) state.SkipWithError("no upload reached the clients");
  state.SetItemsProcessed(state.iterations());
  state.SetLabel("uploads");
}
BENCHMARK(BM_ParseCode);

}  // namespace

BENCHMARK_MAIN();
