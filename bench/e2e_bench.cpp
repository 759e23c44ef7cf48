// The bridge end to end, against the line's physical limit: gantrel on
// rv22t-sim with the line paced at 4800 baud (--timing real --powerline-ms 0),
// driven by clients in this process. Both sides stamp with CLOCK_MONOTONIC:
// the simulator's trace gives the moment every byte's start bit goes on the
// line, this program the time of every send and receipt.
//
//   bench_e2e_bench [--bin DIR] [--idle-seconds N]
//
// Prints one row a metric, tab-separated: "row", metric, value, target,
// ratio (value against the target, above 1 is better). Without DIR/gantrel
// every row says "not measured: gantrel not built". Nothing is asserted.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "tests/support/temp_dir.h"
#include "gantrel/link/port_hestara.h"
#include "platform/posix/posix_periodic_timer.h"
#include "platform/posix/posix_serial_port.h"
#include "platform/posix/settings_store.h"
#include "platform/posix/posix_window_system.h"
#include "tests/fakes/fake_comms_log.h"
#include "tests/fakes/fake_ui.h"
#include "tests/fakes/fake_windows.h"
#include "tests/fakes/link_fakes.h"

// Measures the serial link inside this process first, then the whole bridge program, and prints
// the results as rows. The second part starts the simulator and two bridges, then takes idle cost,
// command latency, line efficiency, upload fan-out and peak memory, in that order, on the first
// bridge. The line phases note how many bytes the trace holds before they send and find their own
// bytes from that index, so the line has to be quiet when they start. With --bare-timer the same
// executable becomes the timer process that the idle phase compares against.
extern char** environ;

namespace {

using namespace bench_support;
using hestara::platform::IWindowHandler;
using hestara::platform::IWindowSystem;
using hestara::platform::SendResult;
using hestara::platform::WindowHandle;

constexpr std::uint32_t kCodeRegister = 1;
constexpr std::uint32_t kCodeUpload = 18;


// A client window: counts and stamps every upload it receives.
class Client : public IWindowHandler {
 public:
  // During the fan-out the window loop runs on a second thread while the main thread polls the
  // count, hence the mutex. Both vectors grow together, so uploads[k] and times[k] describe the
  // same receipt.
  std::uint32_t OnCopyData(WindowHandle, std::uint32_t code, std::span<const std::uint8_t> data) override {
    if (code == kCodeUpload) {
      std::lock_guard lock(mutex);
      uploads.emplace_back(data.begin(), data.end());
      times.push_back(Now());
    }
    return 0;
  }
  std::mutex mutex;
  std::vector<std::vector<std::uint8_t>> uploads;
  std::vector<double> times;
};

// The paths of one run, all but bin inside its temporary directory. The link-alone run leaves
// settingsPath and runtimeDir empty because it starts no bridge.
struct Setup {
  std::string dir;
  std::string bin;
  std::string settingsPath;
  std::string runtimeDir;
  std::string link;
  std::string control;
  std::string tracePath;
};

// com2 decides what a bridge talks to: the simulator's link for the measured one, a path that does
// not exist for the idle one.
void WriteSettings(const std::string& path, const std::string& workDir, const std::string& com2) {
  std::ofstream out(path);
  out << "Windows Registry Editor Version 5.00\n\n"
      << "[HKEY_CURRENT_USER\\Software\\Zorv\\Hestara(TM)]\n\"COM_Index\"=dword:00000002\n\n"
      << "[HKEY_CURRENT_USER\\Software\\Zorv\\Hestara(TM)\\WorkingDirectory]\n@=\"" << workDir << "\"\n\n"
      << "[HKEY_CURRENT_USER\\Software\\Zorv\\Hestara(TM)\\Ports]\n\"COM2\"=\"" << com2 << "\"\n";
}

// Runs the simulator's binary as a one-shot control client and blocks until it exits. Returns its
// exit code, or -1 if it did not exit normally.
int Ctl(const Setup& s, const std::string& words) {
  Process p;
  p.Start({s.bin + "/rv22t-sim", "ctl", "--control", s.control, words}, s.dir + "/ctl.out");
  int status = 0;
  waitpid(p.pid, &status, 0);
  // The child is already reaped; clearing the pid keeps the destructor from signalling a number
  // the system may have given to another process.
  p.pid = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// For a closer look at the gaps: HESTARA_BENCH_KEEP_TRACE=PREFIX keeps the
// line traces as PREFIX.link (the link alone) and PREFIX.bridge (gantrel).
void KeepTrace(const std::string& path, const char* suffix) {
  // Has to run before the temporary directory is removed. The error code keeps a failed copy from
  // throwing, so the benchmark still finishes.
  if (const char* keep = std::getenv("HESTARA_BENCH_KEEP_TRACE")) {
    std::error_code ec;
    std::filesystem::copy_file(path, std::string(keep) + suffix, std::filesystem::copy_options::overwrite_existing,
                               ec);
  }
}

// The link alone (CPortHestara on rv22t-sim, no program around it): the
// same line efficiency and latency, to tell the link's share from the program's.
void RunLinkAlone(const std::string& bin) {
  Setup s;
  const hestara::test_support::TempDir temp("hestara-link-bench");
  s.dir = temp.string();
  s.bin = bin;
  s.link = s.dir + "/com2";
  s.control = s.dir + "/sim.ctl";
  s.tracePath = s.dir + "/line.trace";
  Process sim;
  sim.Start({bin + "/rv22t-sim", "--link", s.link, "--control", s.control, "--trace", s.tracePath, "--timing",
             "real", "--powerline-ms", "0"},
            s.dir + "/sim.out");
  for (int i = 0; i < 500 && !std::filesystem::exists(s.link); ++i) SleepMs(10);
  {
    auto settings = hestara::platform::posix::CreateFileSettingsStore(s.dir + "/settings.reg");
    settings->SetString(hestara::platform::posix::kPortsKey, "COM2", s.link);
    auto ports = hestara::platform::posix::CreateSerialPorts(*settings);
    hestara::platform::posix::PosixPeriodicTimer tick;
    hestara::fakes::FakeWindowSystem windows;
    hestara::fakes::FakeUi ui;
    hestara::fakes::FakeCommsLog log;
    gantrel::linktest::RecordingHandOvers handOvers;
    gantrel::linktest::RecordingStatus status;
    gantrel::CPortTable portTable;
    gantrel::LinkConnections connections;
    connections.decoder = &handOvers;
    connections.macros = &handOvers;
    connections.appData = &handOvers;
    connections.clientAdvise = &status;
    connections.statusTable = &status;
    gantrel::CPortHestara link(gantrel::LinkPlatform{*ports, tick, windows, ui}, portTable, &log, connections);
    if (link.OpenPort("COM2", 7) != 0) {
      Row("link alone", "not measured: the port did not open", "", "");
      return;
    }
    SleepMs(1700);  // the output thread's start-up pause
    Trace trace(s.tracePath);
    std::vector<double> latencies;
    for (int i = 0; i < 200; ++i) {
      const std::size_t before = trace.Update().size();
      auto request = gantrel::linktest::Request(i % 2 == 0 ? hestara::kCmdOn : hestara::kCmdOff, 0, 0);
      const double t0 = Now();
      link.QueueMessage(request);
      if (!trace.WaitBytes(before + 10, 5)) break;
      latencies.push_back(trace.Update()[before].t - t0);
      SleepMs(20);
    }
    if (latencies.size() == 200) {
      const double p99 = Percentile(latencies, 99) * 1000;
      const double median = Percentile(latencies, 50) * 1000;
      Row("link alone: command latency p99", Fixed(p99, 3) + " ms (median " + Fixed(median, 3) + " ms)", "< 2 ms",
          Fixed(2.0 / p99, 2));
    }
    Rounds rounds;
    for (int round = 0; round < kEfficiencyRounds; ++round) {
      trace.WaitQuiet(100, 5);
      const std::size_t first = trace.Update().size();
      for (int i = 0; i < 200; ++i) {
        auto request = gantrel::linktest::Request(i % 2 == 0 ? hestara::kCmdOn : hestara::kCmdOff, 0, 0);
        link.QueueMessage(request);
      }
      if (!trace.WaitBytes(first + 2000, 60)) break;
      trace.WaitQuiet(200, 5);
      double ratio = 0;
      const std::string text = Efficiency(trace.Update(), first, &ratio);
      rounds.emplace_back(ratio, text);
    }
    ReportRounds("link alone: line efficiency", rounds);
    link.ClosePort();
  }
  sim.Stop();
  KeepTrace(s.tracePath, ".link");
}

void NotMeasured(const std::string& why) {
  for (const char* m : {"line efficiency", "command latency median", "command latency p99",
                        "upload fan-out p99, 50 clients",
                        "idle CPU, tick registered", "idle wakeups, tick registered", "idle CPU, no tick",
                        "idle wakeups, no tick", "idle CPU, a bare 1 ms timer (the floor)", "peak RSS"}) {
    Row(m, "not measured: " + why, "", "");
  }
}

int Run(const std::string& bin, int idleSeconds) {
  Setup s;
  const hestara::test_support::TempDir temp("hestara-e2e-bench");
  s.dir = temp.string();
  s.bin = bin;
  s.runtimeDir = s.dir + "/run";
  mkdir(s.runtimeDir.c_str(), 0700);
  s.link = s.dir + "/com2";
  s.control = s.dir + "/sim.ctl";
  s.tracePath = s.dir + "/line.trace";
  s.settingsPath = s.dir + "/settings.reg";
  std::filesystem::create_directories(s.dir + "/work");
  WriteSettings(s.settingsPath, s.dir + "/work/", s.link);

  Process sim;
  sim.Start({bin + "/rv22t-sim", "--link", s.link, "--control", s.control, "--trace", s.tracePath, "--timing",
             "real", "--powerline-ms", "0"},
            s.dir + "/sim.out");
  for (int i = 0; i < 500 && !std::filesystem::exists(s.control); ++i) SleepMs(10);

  // The second bridge, for the idle cost without the tick: its port leads nowhere.
  const std::string idleDir = s.dir + "/notick";
  std::filesystem::create_directories(idleDir + "/work");
  std::filesystem::create_directories(idleDir + "/run");
  std::filesystem::permissions(idleDir + "/run", std::filesystem::perms::owner_all);
  WriteSettings(idleDir + "/settings.reg", idleDir + "/work/", idleDir + "/no-such-port");

  Process bridge;
  bridge.Start({bin + "/gantrel", "--settings", s.settingsPath, "--runtime-dir", s.runtimeDir},
               s.dir + "/gantrel.out");
  Process noTick;
  noTick.Start({bin + "/gantrel", "--settings", idleDir + "/settings.reg", "--runtime-dir", idleDir + "/run"},
               idleDir + "/gantrel.out");

  auto windows = QuietWindows(s.runtimeDir);
  const WindowHandle target = WaitForBridgeWindow(*windows);
  if (!target) {
    NotMeasured("gantrel did not start (see " + s.dir + "/gantrel.out)");
    return 1;
  }
  Trace trace(s.tracePath);
  trace.WaitQuiet(500, 10);  // the start-up: status request, clock
  // The bridge takes requests only from a window (a nonzero sender).
  Client sender;
  const WindowHandle self = windows->OpenWindow("BenchSender", "sender", sender);

  // Idle cost: both bridges, the same window, and beside them the floor: a
  // process that runs nothing but the platform's 1 ms periodic timer with an
  // empty callback.
  {
    Process floor;
    floor.Start({std::filesystem::read_symlink("/proc/self/exe").string(), "--bare-timer",
                 std::to_string(idleSeconds + 5)},
                s.dir + "/floor.out");
    const pid_t floorPid = floor.pid;
    SleepMs(200);
    const auto a0 = ReadUsage(bridge.pid);
    const auto b0 = ReadUsage(noTick.pid);
    const auto f0 = ReadUsage(floorPid);
    SleepMs(idleSeconds * 1000);
    const auto a1 = ReadUsage(bridge.pid);
    const auto b1 = ReadUsage(noTick.pid);
    const auto f1 = ReadUsage(floorPid);
    floor.Stop(SIGKILL);
    auto report = [&](const char* label, const std::optional<ProcUsage>& u0, const std::optional<ProcUsage>& u1,
                      bool target) {
      if (!u0 || !u1) {
        Row(std::string("idle CPU, ") + label, "not measured: process gone", "", "");
        return;
      }
      // The scheduler's own count of the time on a CPU; /proc/PID/stat's
      // user and system times are sampled at the kernel's tick and shown too.
      const double run = u1->runSeconds - u0->runSeconds;
      const double share = run / idleSeconds * 100.0;
      Row(std::string("idle CPU, ") + label,
          Fixed(run, 3) + " s in " + std::to_string(idleSeconds) + " s (" + Fixed(share, 3) +
              " % of a core; user+system " + Fixed(u1->cpuSeconds - u0->cpuSeconds, 2) + " s)",
          target ? "< 0.5 %" : "", target ? Fixed(0.5 / std::max(share, 1e-6), 2) : "");
      Row(std::string("idle wakeups, ") + label,
          Fixed(static_cast<double>(u1->voluntarySwitches - u0->voluntarySwitches) / idleSeconds, 1) + " /s", "",
          "");
    };
    report("tick registered", a0, a1, true);
    report("no tick", b0, b1, false);
    report("a bare 1 ms timer (the floor)", f0, f1, false);
    noTick.Stop();
  }

  // Command latency: one command at a time on an idle line.
  {
    std::vector<double> latencies;
    for (int i = 0; i < 200; ++i) {
      const std::size_t before = trace.Update().size();
      const std::string text = i % 2 == 0 ? "A1 On" : "A1 Off";
      const double t0 = Now();
      windows->SendCopyData(target, self, kCodeCommand,
                            std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size() + 1), nullptr);
      if (!trace.WaitBytes(before + 10, 5)) break;
      latencies.push_back(trace.Update()[before].t - t0);
      SleepMs(20);
    }
    if (latencies.size() == 200) {
      const double median = Percentile(latencies, 50) * 1000;
      const double p99 = Percentile(latencies, 99) * 1000;
      Row("command latency median", Fixed(median, 3) + " ms", "", "");
      Row("command latency p99", Fixed(p99, 3) + " ms", "< 2 ms", Fixed(2.0 / p99, 2));
    } else {
      Row("command latency p99", "not measured: " + std::to_string(latencies.size()) + " of 200 reached the line",
          "< 2 ms", "");
    }
  }

  // Line efficiency: 200 commands as fast as the bridge accepts them.
  {
    Rounds rounds;
    for (int round = 0; round < kEfficiencyRounds; ++round) {
      trace.WaitQuiet(100, 5);
      const std::size_t first = trace.Update().size();
      for (int i = 0; i < 200; ++i) {
        const std::string text = i % 2 == 0 ? "A1 On" : "A1 Off";
        windows->SendCopyData(target, self, kCodeCommand,
                              std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size() + 1),
                              nullptr);
      }
      if (!trace.WaitBytes(first + 2000, 60)) break;
      trace.WaitQuiet(200, 5);
      double ratio = 0;
      const std::string text = Efficiency(trace.Update(), first, &ratio);
      rounds.emplace_back(ratio, text);
    }
    ReportRounds("line efficiency", rounds);
  }

  // Upload fan-out: 1, 10, 50 and 200 registered clients, 200 uploads each.
  for (const int n : kFanOutCounts) {
    MeasureFanOut("", *windows, target, trace, [&](const std::string& words) { return Ctl(s, words); }, n,
                  kFanOutUploads, FanOutTargetMs(n));
  }
  // The same with every client a window system of its own, as client programs are.
  for (const int n : kFanOutCounts) {
    MeasureFanOut("", *windows, target, trace, [&](const std::string& words) { return Ctl(s, words); }, n,
                  kFanOutUploads, FanOutTargetMs(n), [&] { return QuietWindows(s.runtimeDir); });
  }

  if (const auto u = ReadUsage(bridge.pid)) {
    const double mb = static_cast<double>(u->peakRssKb) / 1024.0;
    Row("peak RSS", Fixed(mb, 1) + " MB", "< 10 MB", Fixed(10.0 / mb, 2));
  }
  bridge.Stop();
  sim.Stop();
  windows.reset();
  KeepTrace(s.tracePath, ".bridge");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The floor of the idle cost: nothing but the platform's 1 ms timer.
  if (argc == 3 && std::string(argv[1]) == "--bare-timer") {
    hestara::platform::posix::PosixPeriodicTimer timer;
    const std::uint32_t id = timer.Start([](std::uint32_t) -> std::uint32_t { return 1; });
    SleepMs(std::atoi(argv[2]) * 1000);
    if (id != 0) timer.Stop(id);
    return 0;
  }
  int idleSeconds = 60;
  const std::string bin = ReadBenchOptions(argc, argv, {{"--idle-seconds", &idleSeconds, 1}});
  signal(SIGPIPE, SIG_IGN);
  RunLinkAlone(bin);
  struct stat st {};
  if (stat((bin + "/gantrel").c_str(), &st) != 0) {
    NotMeasured("gantrel not built");
    return 0;
  }
  return Run(bin, idleSeconds);
}
