// What the traces and the event log cost: queueing a trace line (with the
// main thread writing it), appending an entry to the event-log ring, and
// reading a full ring back.
#include <benchmark/benchmark.h>

#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "gantrel/logs/log.h"
#include "hestara/formats/event_log_file.h"
#include "hestara/strings/string_table.h"

namespace {

using hestara::platform::FileMode;
using hestara::platform::WindowHandle;

class NullFile : public hestara::platform::IFile {
 public:
  std::int64_t Read(std::span<std::uint8_t>) override { return 0; }
  std::int64_t Write(std::span<const std::uint8_t> data) override { return static_cast<std::int64_t>(data.size()); }
  std::int64_t Seek(std::int64_t offset) override { return offset; }
  std::int64_t Size() override { return 0; }
  bool Flush() override { return true; }
  bool Lock() override { return true; }
  void Unlock() override {}
};

class NullFiles : public hestara::platform::IFileSystem {
 public:
  std::unique_ptr<hestara::platform::IFile> Open(const std::string&, FileMode, bool) override {
    return std::make_unique<NullFile>();
  }
  std::optional<std::vector<std::uint8_t>> ReadAll(const std::string&, std::size_t) override { return std::nullopt; }
  bool ReplaceAtomically(const std::string&, std::span<const std::uint8_t>) override { return true; }
  bool Exists(const std::string&) override { return false; }
  bool MakeDirectories(const std::string&) override { return true; }
};

// Counts posted messages; the benchmark plays the main loop.
class CountingWindows : public hestara::platform::IWindowSystem {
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
  bool PostAppMessage(WindowHandle, std::uint32_t, std::uint32_t, std::uint32_t) override {
    ++posted;
    return true;
  }
  bool SetTimer(WindowHandle, std::uint32_t, std::uint32_t) override { return true; }
  void KillTimer(WindowHandle, std::uint32_t) override {}
  void Post(std::function<void()>) override {}
  int Run() override { return 0; }
  void Quit(int) override {}
  std::int64_t posted = 0;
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

void BM_QueueTraceLine(benchmark::State& state) {
  NullFiles files;
  CountingWindows windows;
  NullUi ui;
  const hestara::StringTable strings(hestara::Program::kGantrel);
  gantrel::Log log(files, windows, ui, strings, "comms.log", 1);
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
  for (auto _ : state) benchmark::DoNotOptimize(hestara::ReadEventLog(ring.bytes()));
}
BENCHMARK(BM_ReadFullEventLog);

}  // namespace

BENCHMARK_MAIN();
