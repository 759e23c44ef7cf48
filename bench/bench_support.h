#pragma once
// What the end-to-end benchmarks share: the clock both sides stamp with
// (CLOCK_MONOTONIC), the rows of the results table, the programs as
// processes with their usage, the simulator's line trace read as it grows,
// and the line efficiency with where the time above the line's minimum went.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "hestara/protocol/client_requests.h"
#include "platform/posix/posix_window_system.h"

extern char** environ;

namespace bench_support {

// The client request that carries command text, as the benchmarks' clients send it.
inline constexpr std::uint32_t kCodeCommand = static_cast<std::uint32_t>(hestara::ClientRequest::kCommand);

inline constexpr double kByteSeconds = 10.0 / 4800.0;

// A number a benchmark's command line may set ("--idle-seconds 30"): never
// below `least`; a value that is no number counts as 0, so as `least`.
struct NumberOption {
  const char* name;
  int* value;
  int least;
};

// Reads "--bin DIR" (where the programs are; HESTARA_BIN_DIR by default) and
// the benchmark's numbers, each an option followed by its value; other words
// are passed over. Returns the programs' directory.
inline std::string ReadBenchOptions(int argc, char** argv, std::initializer_list<NumberOption> numbers = {}) {
  std::string bin = HESTARA_BIN_DIR;
  for (int i = 1; i + 1 < argc; ++i) {
    const std::string word = argv[i];
    if (word == "--bin") {
      bin = argv[++i];
      continue;
    }
    for (const auto& number : numbers) {
      if (word == number.name) {
        *number.value = std::max(number.least, std::atoi(argv[++i]));
        break;
      }
    }
  }
  return bin;
}

inline double Now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}
inline void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

inline void Row(const std::string& metric, const std::string& value, const std::string& target, const std::string& ratio) {
  std::printf("row\t%s\t%s\t%s\t%s\n", metric.c_str(), value.c_str(), target.c_str(), ratio.c_str());
  std::fflush(stdout);
}
inline std::string Fixed(double v, int digits) {
  char b[64];
  std::snprintf(b, sizeof b, "%.*f", digits, v);
  return b;
}

inline double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  const auto i = static_cast<std::size_t>(std::ceil(p / 100.0 * static_cast<double>(v.size()))) - 1;
  return v[std::min(i, v.size() - 1)];
}

struct Process {
  pid_t pid = -1;
  ~Process() { Stop(SIGKILL); }
  void Start(const std::vector<std::string>& args, const std::string& outPath) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  // SIGTERM first (a clean close), then SIGKILL.
  void Stop(int sig = SIGTERM) {
    if (pid <= 0) return;
    kill(pid, sig);
    for (int i = 0; i < 500; ++i) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return;
      }
      SleepMs(10);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
  }
};

// CPU seconds (user + system) and voluntary context switches of a process.
struct ProcUsage {
  double cpuSeconds = 0;
  double runSeconds = 0;  // time on a CPU as the scheduler counts it (schedstat, in ns)
  long voluntarySwitches = 0;
  long peakRssKb = 0;
};
inline std::optional<ProcUsage> ReadUsage(pid_t pid) {
  ProcUsage u;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  const auto close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(text.substr(close + 2));
  std::vector<std::string> f;
  for (std::string w; fields >> w;) f.push_back(w);
  if (f.size() < 13 || f[0] == "Z" || f[0] == "X") return std::nullopt;  // gone, or a zombie
  // After the name: state(0) ... utime is field 14 of the line, index 11 here.
  const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
  u.cpuSeconds = (std::stod(f[11]) + std::stod(f[12])) / ticks;
  // Every thread's switches: the task directories.
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream sched(task.path() / "schedstat");
    double ns = 0;
    if (sched >> ns) u.runSeconds += ns * 1e-9;
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) u.voluntarySwitches += std::stol(line.substr(24));
    }
  }
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) u.peakRssKb = std::stol(line.substr(6));
  }
  return u;
}

// The simulator's trace, read as it grows: one entry per byte on the line.
class Trace {
 public:
  struct Byte {
    double t;
    bool fromBridge;
    std::uint8_t value;
  };
  explicit Trace(std::string path) : path_(std::move(path)) {}
  // Reads the complete lines added since the last call.
  const std::vector<Byte>& Update() {
    std::ifstream in(path_);
    in.seekg(static_cast<std::streamoff>(offset_));
    std::string line;
    while (std::getline(in, line)) {
      if (in.eof()) break;  // a line still being written
      offset_ += line.size() + 1;
      double t = 0;
      char dir[3] = {};
      unsigned v = 0;
      if (std::sscanf(line.c_str(), "%lf %2s %x", &t, dir, &v) == 3 && (dir[0] == 'P' || dir[0] == 'I')) {
        bytes_.push_back({t, dir[0] == 'P', static_cast<std::uint8_t>(v)});
      }
    }
    return bytes_;
  }
  // Waits until the trace holds count bytes.
  bool WaitBytes(std::size_t count, double timeoutSeconds) {
    const double end = Now() + timeoutSeconds;
    while (Update().size() < count) {
      if (Now() > end) return false;
      SleepMs(1);
    }
    return true;
  }
  // Waits until no byte has come for quietMs.
  void WaitQuiet(int quietMs, double timeoutSeconds) {
    const double end = Now() + timeoutSeconds;
    std::size_t seen = Update().size();
    double since = Now();
    while (Now() < end) {
      SleepMs(5);
      const std::size_t n = Update().size();
      if (n != seen) {
        seen = n;
        since = Now();
      } else if (Now() - since > quietMs / 1000.0) {
        return;
      }
    }
  }

 private:
  std::string path_;
  std::size_t offset_ = 0;
  std::vector<Byte> bytes_;
};

// The time between the first and the last byte, against the line's minimum,
// and where the time above the minimum went: each gap between two bytes
// beyond one byte time is charged to the side that sent the later byte (the
// bridge for a PC byte, the interface for an IF byte).
inline std::string Efficiency(const std::vector<Trace::Byte>& bytes, std::size_t first, double* ratio) {
  const std::size_t count = bytes.size() - first;
  const double measured = bytes.back().t - bytes[first].t;
  // Between the first byte's stamp and the last's lie count - 1 byte times.
  const double minimum = static_cast<double>(count - 1) * kByteSeconds;
  double bridge = 0;
  double sim = 0;
  for (std::size_t i = first + 1; i < bytes.size(); ++i) {
    const double excess = bytes[i].t - bytes[i - 1].t - kByteSeconds;
    (bytes[i].fromBridge ? bridge : sim) += excess;
  }
  *ratio = minimum / measured;
  return Fixed(*ratio, 3) + " (" + std::to_string(count) + " bytes in " + Fixed(measured, 3) + " s, minimum " +
         Fixed(minimum, 3) + " s; above it: before PC bytes " + Fixed(bridge, 3) + " s, before IF bytes " +
         Fixed(sim, 3) + " s)";
}

// The line efficiency is measured in rounds of 200 commands; the median round
// is reported with the others beside it, as one round on a shared machine
// can move by a percent.
inline constexpr int kEfficiencyRounds = 3;
using Rounds = std::vector<std::pair<double, std::string>>;

// target 0: a figure without a target (the older bridge's, beside gantrel's).
inline void ReportRounds(const std::string& metric, Rounds rounds, double target = 0.95) {
  const std::string targetText = target > 0 ? ">= " + Fixed(target, 2) : "";
  if (rounds.size() != static_cast<std::size_t>(kEfficiencyRounds)) {
    Row(metric, "not measured: the commands of a round did not reach the line", targetText, "");
    return;
  }
  std::sort(rounds.begin(), rounds.end());
  const auto& median = rounds[rounds.size() / 2];
  std::string all;
  for (const auto& r : rounds) all += (all.empty() ? "" : ", ") + Fixed(r.first, 3);
  Row(metric, median.second + "; median of " + std::to_string(rounds.size()) + " rounds: " + all, targetText,
      target > 0 ? Fixed(median.first / target, 2) : "");
}

inline constexpr const char* kBridgeClass = "ZorvClass";
inline constexpr const char* kBridgeTitle = "Hestara(TM) Communications II";

// A window system of the runtime directory that traces nothing.
inline std::unique_ptr<hestara::platform::IWindowSystem> QuietWindows(const std::string& runtimeDir) {
  hestara::platform::PosixWindowOptions o;
  o.runtimeDir = runtimeDir;
  o.trace = [](std::string_view) {};
  return hestara::platform::CreatePosixWindowSystem(o);
}

// The bridge's window once a lookup finds it (within 10 s), else 0.
inline hestara::platform::WindowHandle WaitForBridgeWindow(hestara::platform::IWindowSystem& windows) {
  hestara::platform::WindowHandle target = 0;
  for (int i = 0; i < 1000 && !target; ++i) {
    target = windows.LookUpWindow(kBridgeClass, kBridgeTitle);
    if (!target) SleepMs(10);
  }
  return target;
}

// --- upload fan-out: clients of this process, uploads made by the simulator

inline constexpr std::uint32_t kCodeRegisterClient = static_cast<std::uint32_t>(hestara::ClientRequest::kRegister);
inline constexpr std::uint32_t kCodeUnregisterClient = static_cast<std::uint32_t>(hestara::ClientRequest::kUnregister);
inline constexpr std::uint32_t kCodeUploadMessage = 18;

// A client window: keeps and stamps every upload it receives, answers every
// message with 1 (a client that stays registered under the older bridge's rule).
class FanOutClient : public hestara::platform::IWindowHandler {
 public:
  std::uint32_t OnCopyData(hestara::platform::WindowHandle, std::uint32_t code,
                           std::span<const std::uint8_t> data) override {
    if (code == kCodeUploadMessage) {
      std::lock_guard lock(mutex);
      uploads.emplace_back(data.begin(), data.end());
      times.push_back(Now());
    }
    return 1;
  }
  std::size_t Count() {
    std::lock_guard lock(mutex);
    return uploads.size();
  }
  std::mutex mutex;
  std::vector<std::vector<std::uint8_t>> uploads;
  std::vector<double> times;
};

// Registers clientCount windows with the bridge (target), has the simulator
// make `uploads` different uploads one after another (upload(words) runs
// "rv22t-sim ctl"), and reports the time from an upload's last byte on the
// line to the moment the last client has it: a row "<prefix>upload fan-out
// p99, N clients". Every client must have every upload exactly once and in
// order, or the row says so. windows must not be running its loop.
// With ownLoop, each client is a window system of its own (its own loop and
// endpoint thread, as separate client programs are) made by ownLoop, and the
// row says "a loop each"; without it all clients are windows of windows,
// served in turn by its one loop thread.
inline void MeasureFanOut(const std::string& prefix, hestara::platform::IWindowSystem& windows,
                          hestara::platform::WindowHandle target, Trace& trace,
                          const std::function<int(const std::string&)>& upload, int clientCount, int uploads,
                          double targetMs,
                          const std::function<std::unique_ptr<hestara::platform::IWindowSystem>()>& ownLoop = {}) {
  using hestara::platform::IWindowSystem;
  using hestara::platform::WindowHandle;
  std::vector<std::unique_ptr<FanOutClient>> clients;
  std::vector<WindowHandle> handles;
  std::vector<std::unique_ptr<IWindowSystem>> own;
  std::vector<IWindowSystem*> systemOf;  // each client's window system
  for (int i = 0; i < clientCount; ++i) {
    if (ownLoop) own.push_back(ownLoop());
    IWindowSystem& ws = ownLoop ? *own.back() : windows;
    clients.push_back(std::make_unique<FanOutClient>());
    handles.push_back(ws.OpenWindow("BenchClient", "client " + std::to_string(i), *clients.back()));
    systemOf.push_back(&ws);
  }
  std::vector<std::thread> loops;
  if (ownLoop) {
    for (auto& ws : own) loops.emplace_back([&ws] { ws->Run(); });
  } else {
    loops.emplace_back([&] { windows.Run(); });
  }
  for (std::size_t i = 0; i < handles.size(); ++i) {
    systemOf[i]->SendCopyData(target, handles[i], kCodeRegisterClient, {}, nullptr);
  }
  SleepMs(1000);  // the older bridge's status advise, 500 ms after a registration
  trace.WaitQuiet(100, 5);

  std::vector<double> lastByte;
  std::vector<std::vector<std::uint8_t>> sent;
  for (int k = 0; k < uploads; ++k) {
    const std::uint8_t a = static_cast<std::uint8_t>(0x60 | (k & 15));
    const std::uint8_t b = static_cast<std::uint8_t>(0x60 | ((k >> 4) & 15));
    char hex[16];
    std::snprintf(hex, sizeof hex, "00%02X%02X", a, b);
    const std::size_t before = trace.Update().size();
    if (upload(std::string("upload ") + hex) != 0) break;
    sent.push_back({3, 0x00, a, b});
    // The upload: PC C3, then IF length and the three bytes.
    const double end = Now() + 5;
    std::optional<double> last;
    while (!last && Now() < end) {
      const auto& bytes = trace.Update();
      for (std::size_t i = before; i + 4 < bytes.size(); ++i) {
        if (bytes[i].fromBridge && bytes[i].value == 0xC3 && !bytes[i + 1].fromBridge && bytes[i + 1].value == 3) {
          last = bytes[i + 4].t;
          break;
        }
      }
      if (!last) SleepMs(1);
    }
    if (!last) break;
    lastByte.push_back(*last);
    for (const auto& c : clients) {  // until every client has it
      for (int w = 0; w < 5000 && c->Count() <= static_cast<std::size_t>(k); ++w) SleepMs(1);
    }
  }
  SleepMs(200);  // a duplicate would arrive now
  for (std::size_t i = 0; i < handles.size(); ++i) {
    systemOf[i]->SendCopyData(target, handles[i], kCodeUnregisterClient, {}, nullptr);
  }
  if (ownLoop) {
    for (auto& ws : own) ws->Post([w = ws.get()] { w->Quit(0); });
  } else {
    windows.Post([&] { windows.Quit(0); });
  }
  for (auto& loop : loops) loop.join();

  bool exact = lastByte.size() == static_cast<std::size_t>(uploads);
  std::vector<double> delays;
  // Where the time goes: the last byte to the first client (the bridge's
  // read, decoding and hand-over to its main thread, the first send), and
  // the first client to the last (the sends to the others and their loops).
  std::vector<double> firsts;
  std::vector<double> spreads;
  for (std::size_t k = 0; k < lastByte.size(); ++k) {
    double latest = 0;
    double earliest = 1e300;
    for (const auto& c : clients) {
      if (c->uploads.size() != lastByte.size() || c->uploads[k] != sent[k]) {
        exact = false;
        continue;
      }
      latest = std::max(latest, c->times[k]);
      earliest = std::min(earliest, c->times[k]);
    }
    delays.push_back(latest - lastByte[k]);
    firsts.push_back(earliest - lastByte[k]);
    spreads.push_back(latest - earliest);
  }
  const std::string metric = prefix + "upload fan-out p99, " + std::to_string(clientCount) + " client" +
                             (clientCount == 1 ? "" : "s") + (ownLoop ? ", a loop each" : "");
  const std::string targetText = targetMs > 0 ? "< " + Fixed(targetMs, 0) + " ms" : "";
  if (exact) {
    const double p99 = Percentile(delays, 99) * 1000;
    Row(metric,
        Fixed(p99, 3) + " ms (median " + Fixed(Percentile(delays, 50) * 1000, 3) + " ms; " +
            std::to_string(uploads) + " uploads, each exactly once, in order; to the first client median " +
            Fixed(Percentile(firsts, 50) * 1000, 3) + " ms, p99 " + Fixed(Percentile(firsts, 99) * 1000, 3) +
            " ms; first to last client median " + Fixed(Percentile(spreads, 50) * 1000, 3) + " ms, p99 " +
            Fixed(Percentile(spreads, 99) * 1000, 3) + " ms)",
        targetText, targetMs > 0 ? Fixed(targetMs / p99, 2) : "");
  } else {
    Row(metric,
        "not measured: " + std::to_string(lastByte.size()) + " uploads, not every client got each once in order",
        targetText, "");
  }
  for (std::size_t i = 0; i < handles.size(); ++i) systemOf[i]->DestroyWindow(handles[i]);
}

// The client counts the fan-out is measured at, and the target at 50.
inline constexpr int kFanOutCounts[] = {1, 10, 50, 200};
inline constexpr int kFanOutUploads = 200;
inline double FanOutTargetMs(int clients) { return clients == 50 ? 5.0 : 0.0; }

}  // namespace bench_support
