// A copy-data round trip between two processes: this one sends, a zorvctl
// window in another process receives and answers. Reports the median and the
// 99th percentile of the single round trips besides the mean.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/posix_window_system.h"

namespace {

using hestara::platform::IWindowHandler;
using hestara::platform::IWindowSystem;
using hestara::platform::SendResult;
using hestara::platform::WindowHandle;

// A single Peer, built on first use, serves every payload size: it opens the sending window,
// starts the receiver through the shell and polls until a lookup finds it. Each run then times its
// sends one by one, sorts the samples and publishes percentiles as counters. If the receiver never
// appears, its handle stays 0 and the run reports an error instead of figures.
class Quiet : public IWindowHandler {
 public:
  std::uint32_t OnCopyData(WindowHandle, std::uint32_t, std::span<const std::uint8_t>) override { return 0; }
};

// The receiving process, started once for all the benchmarks.
struct Peer {
  Peer() {
    std::random_device rd;
    dir = (std::filesystem::temp_directory_path() / ("hestara-bench-" + std::to_string(rd() % 100000000))).string();
    hestara::platform::PosixWindowOptions o;
    o.runtimeDir = dir;
    windows = hestara::platform::CreatePosixWindowSystem(o);
    self = windows->OpenWindow("BenchSender", "sender", quiet);
    // The trailing & makes the shell return at once, so a zero status does not prove that zorvctl
    // started; only the lookup below does.
    const std::string cmd = std::string("'") + HESTARA_BIN_DIR + "/zorvctl' --runtime-dir '" + dir +
                            "' window --class BenchReceiver --title receiver --exit-on-close --seconds 3600"
                            " >/dev/null 2>&1 &";
    if (std::system(cmd.c_str()) != 0) return;
    for (int i = 0; i < 10000 && !receiver; ++i) {
      receiver = windows->LookUpWindow("BenchReceiver", "receiver");
      if (!receiver) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  ~Peer() {
    // The close is only posted, so the loop waits, for 10000 polls at most, until the window is
    // gone before its directory is removed.
    if (receiver) windows->PostClose(receiver);
    for (int i = 0; i < 10000 && windows->LookUpWindow("BenchReceiver", "receiver"); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Reset by hand: members die in reverse order, so quiet would otherwise go before the window
    // system that was given it as handler.
    windows.reset();
    std::filesystem::remove_all(dir);
  }
  std::string dir;
  std::unique_ptr<IWindowSystem> windows;
  Quiet quiet;
  WindowHandle self = 0;
  WindowHandle receiver = 0;
};

Peer& ThePeer() {
  static Peer peer;
  return peer;
}

void BM_CopyDataRoundTrip(benchmark::State& state) {
  Peer& peer = ThePeer();
  if (!peer.receiver) {
    state.SkipWithError("no receiving zorvctl window");
    return;
  }
  const std::vector<std::uint8_t> payload(static_cast<std::size_t>(state.range(0)), 0x5A);
  std::vector<double> micros;
  micros.reserve(100000);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    std::uint32_t reply = 0;
    const SendResult result = peer.windows->SendCopyData(peer.receiver, peer.self, 18, payload, &reply);
    const auto end = std::chrono::steady_clock::now();
    if (result != SendResult::kOk) {
      state.SkipWithError("send failed");
      return;
    }
    benchmark::DoNotOptimize(reply);
    // Stored after the end stamp, so it stays out of the samples, though the library's own mean
    // includes it.
    micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
  }
  std::sort(micros.begin(), micros.end());
  if (!micros.empty()) {
    state.counters["median_us"] = micros[micros.size() / 2];
    // With 1000 samples this is index 990, and the median above is index 500, the upper of the two
    // middle ones.
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
  }
  // Counts the payload once per round trip; the reply is left out.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

// 3: a short command; 1024: the status advise; 65536: a large request.
BENCHMARK(BM_CopyDataRoundTrip)->Arg(3)->Arg(1024)->Arg(65536)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
