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

#include "gantrel/decoding/decoder.h"
#include "gantrel/language/translator.h"
#include "gantrel/logs/log.h"
#include "gantrel/status/status_store.h"
#include "hestara/formats/event_log_file.h"
#include "hestara/strings/string_table.h"

namespace {

using hestara::platform::FileMode;
using hestara::platform::WindowHandle;

// A file in memory that keeps only its size (the trace is written, not kept).
class MemoryFile : public hestara::platform::IFile {
 public:
  std::int64_t Read(std::span<std::uint8_t>) override { return 0; }
  std::int64_t Write(std::span<const std::uint8_t> data) override {
    bytes_ += static_cast<std::int64_t>(data.size());
    return static_cast<std::int64_t>(data.size());
  }
  std::int64_t Seek(std::int64_t offset) override { return offset; }
  std::int64_t Size() override { return bytes_; }
  bool Flush() override { return true; }
  bool Lock() override { return true; }
  void Unlock() override {}

 private:
  std::int64_t bytes_ = 0;
};

class MemoryFiles : public hestara::platform::IFileSystem {
 public:
  std::unique_ptr<hestara::platform::IFile> Open(const std::string&, FileMode, bool) override {
    return std::make_unique<MemoryFile>();
  }
  std::optional<std::vector<std::uint8_t>> ReadAll(const std::string&, std::size_t) override { return std::nullopt; }
  bool ReplaceAtomically(const std::string&, std::span<const std::uint8_t>) override { return true; }
  bool Exists(const std::string&) override { return false; }
  bool MakeDirectories(const std::string&) override { return true; }
};

// No other window exists; posted jobs run at once, as an idle main loop would.
class LoopWindows : public hestara::platform::IWindowSystem {
 public:
  WindowHandle CreateWindow(std::string_view, std::string_view, hestara::platform::IWindowHandler&) override {
    return 1;
  }
  void DestroyWindow(WindowHandle) override {}
  WindowHandle FindWindow(std::optional<std::string_view>, std::optional<std::string_view>) override { return 0; }
  hestara::platform::SendResult SendCopyData(WindowHandle, WindowHandle, std::uint32_t, std::span<const std::uint8_t>,
                                             std::uint32_t*) override {
    return hestara::platform::SendResult::kNoWindow;
  }
  bool PostCommand(WindowHandle, std::uint32_t, std::uint32_t) override { return true; }
  hestara::platform::SendResult SendCommand(WindowHandle, std::uint32_t, std::uint32_t) override {
    return hestara::platform::SendResult::kNoWindow;
  }
  bool PostClose(WindowHandle) override { return true; }
  bool PostTimeChange(WindowHandle) override { return true; }
  bool PostAppMessage(WindowHandle, std::uint32_t, std::uint32_t, std::uint32_t) override { return true; }
  bool SetTimer(WindowHandle, std::uint32_t, std::uint32_t) override { return true; }
  void KillTimer(WindowHandle, std::uint32_t) override {}
  void Post(std::function<void()> fn) override { fn(); }
  int Run() override { return 0; }
  void Quit(int) override {}
};

class NullUi : public hestara::platform::IUserInterface {
 public:
  void MessageBox(std::string_view, std::string_view) override {}
  std::uint32_t ShowNotice(std::string_view, std::string_view) override { return 1; }
  void CloseNotice(std::uint32_t) override {}
  void SetTrayIcon(int, std::string_view) override {}
  void RemoveTrayIcon() override {}
  int TrayIcon() const override { return 0; }
};

class Settings : public gantrel::ISettingReader {
 public:
  std::string GetSetting(std::string_view, std::string_view def) override { return std::string(def); }
  std::string LocalFilePath(std::string_view name) override { return "/bench/" + std::string(name); }
};

class Notices : public gantrel::INotices {
 public:
  void SystemMessage(int, int, const char*, int) override {}
};

// The event-log ring in memory, through the same append as the file.
class RingEvents : public hestara::IEventSink {
 public:
  int TimeStamp(std::uint8_t bFunction, const std::uint8_t* lpbMessage, std::uint8_t bNumBytes) override {
    hestara::AppendEventEntry(ring_, hestara::MakeEventEntry(++t_, bFunction, lpbMessage, bNumBytes));
    return 1;
  }

 private:
  hestara::MemoryEventLog ring_;
  std::int32_t t_ = 0;
};

class CountingQueue : public gantrel::ICommandQueue {
 public:
  long QueueMessage(hestara::CCommand& request) override {
    ++queued;
    request.bCommand = hestara::kCmdNone;
    return 0;
  }
  long QueueMessageFromEngine(hestara::CCommand& request) override { return QueueMessage(request); }
  void QueueAtFront(std::unique_ptr<hestara::CPortCommand>) override { ++queued; }
  std::int64_t queued = 0;
};

class NoMacros : public gantrel::IMacroRunner {
 public:
  int ReadMacro(const char*, char, const std::uint8_t*) override { return 0; }
};
class NoDelays : public gantrel::IDelayHandler {
 public:
  int RelativeDelayFile(const char*, const char*) override { return 0; }
};
class NoDims : public gantrel::IDimAdjuster {
 public:
  void AdjustDimCommands(char*, char) override {}
};
class NoHelp : public gantrel::IHelpViewer {
 public:
  void ShowHelpKeyword(const char*, const char*) override {}
};
class CountingClients : public gantrel::IRxBufferSink {
 public:
  int PostRxBuffer(const std::uint8_t* buffer) override {
    bytes += buffer[0] + 1;
    return 1;
  }
  std::int64_t bytes = 0;
};

// The parts every benchmark shares.
struct Parts {
  MemoryFiles files;
  LoopWindows windows;
  NullUi ui;
  Settings settings;
  Notices notices;
  hestara::StringTable strings{hestara::Program::kGantrel};
  gantrel::Log log{files, windows, ui, strings, "/bench/comms.log", 1};
  gantrel::StatusStore status{windows, files, settings, log, notices, strings, 1};
  CountingQueue queue;
  // The main thread's share: every queued trace line is written.
  void RunMainLoop() {
    while (log.QueuedLines() != 0) log.FlushOutput();
  }
};

void BM_TranslateCommandLine(benchmark::State& state) {
  Parts p;
  NoHelp help;
  NoMacros macros;
  NoDelays delays;
  NoDims dims;
  hestara::CCommand request;
  gantrel::CTranslator translator(request,
                                  gantrel::TranslatorServices{p.strings, p.log, help, macros, delays, dims, p.queue,
                                                              &p.status});
  const std::vector<std::string> lines = {"A1 On", "A1 Off", "B2 Dim 50%", "C3,4,5 Bright 30%",
                                          "P16 Extended Code 023b", "D1 All Units Off"};
  std::vector<char> text(128);
  std::size_t i = 0;
  std::int64_t sent = 0;
  for (auto _ : state) {
    const std::string& line = lines[i++ % lines.size()];
    std::memcpy(text.data(), line.c_str(), line.size() + 1);
    request.bCommand = hestara::kCmdNone;
    translator.TranslateCommandLine(text.data(), 0, 1, nullptr);
    if (request.bCommand != hestara::kCmdNone) ++sent;
    p.RunMainLoop();
  }
  if (sent == 0) state.SkipWithError("no line became a request");
  state.SetItemsProcessed(state.iterations());
  state.SetLabel("lines");
}
BENCHMARK(BM_TranslateCommandLine);

void BM_ParseCode(benchmark::State& state) {
  Parts p;
  RingEvents events;
  NoMacros macros;
  CountingClients clients;
  gantrel::Decoder decoder(gantrel::DecoderServices{clients, p.log, events, macros, p.status, p.settings, p.queue,
                                                    p.windows, p.strings});
  // Typical uploads: an address with On, with Off, a Dim with its amount, an extended code.
  const std::vector<std::vector<std::uint8_t>> uploads = {{0x03, 0x02, 0x66, 0x62},
                                                          {0x03, 0x02, 0x66, 0x63},
                                                          {0x04, 0x06, 0x66, 0x64, 0x69},
                                                          {0x06, 0x02, 0x66, 0x67, 0x0E, 0x02, 0x3B}};
  std::size_t i = 0;
  for (auto _ : state) {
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
