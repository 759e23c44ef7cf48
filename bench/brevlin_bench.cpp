// The older bridge end to end, beside gantrel's figures: brevlin through
// ridevadi on rv22t-sim with the line paced at 4800 baud (--timing real
// --powerline-ms 0), driven by menu commands (the function On and Off of
// house A: 06 62 / 06 63, five bytes on the line with the handshake) posted
// from this process. The simulator stamps every byte's start bit, the driver
// every notification it posts, this program every post; all three with
// CLOCK_MONOTONIC.
//
//   bench_brevlin_bench [--bin DIR]
//
// Rows as bench_e2e_bench prints them: the command latency, the line
// efficiency, and what bounds them: for each message, the gap after the
// interface's checksum (until the bridge's 00) and after its 55 (until the
// next message), split into the driver's turnaround (the interface's byte
// received to the notification posted) and the bridge's share (the
// notification to its next byte on the line: reading the block, the 10 ms
// writer tick, the write through the driver). Nothing is asserted.
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "tests/support/temp_dir.h"
#include "platform/posix/posix_window_system.h"

namespace {

using namespace bench_support;
using hestara::platform::IWindowHandler;
using hestara::platform::WindowHandle;

constexpr std::uint32_t kMenuOn = 134;
constexpr std::uint32_t kMenuOff = 135;
constexpr std::size_t kMessageBytes = 5;  // 06 6x, checksum, 00, 55
constexpr int kCommands = 200;
// The period of the bridge's byte writer (timer 7).
constexpr double kWriterTickSeconds = 0.010;

class Sender : public IWindowHandler {
 public:
  std::uint32_t OnCopyData(WindowHandle, std::uint32_t, std::span<const std::uint8_t>) override { return 0; }
};

// The stamps of the driver's "notified window" lines, read as the trace grows.
std::vector<double> Notifications(const std::string& path) {
  std::vector<double> out;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    double t = 0;
    char what[16] = {};
    if (std::sscanf(line.c_str(), "# %lf %15s", &t, what) == 2 && std::string(what) == "notified") out.push_back(t);
  }
  return out;
}

struct Gaps {
  std::vector<double> afterChecksum;  // IF checksum -> PC 00
  std::vector<double> afterReady;     // IF 55 -> the next message's first byte
  std::vector<double> driver;         // end of the IF byte -> notification posted
  std::vector<double> bridge;         // notification -> the bridge's next byte on the line
};

// The gaps of the messages in bytes[first..]: each message PC 06, PC xx, IF
// checksum, PC 00, IF 55.
void CollectGaps(const std::vector<Trace::Byte>& bytes, std::size_t first, const std::vector<double>& notified,
                 Gaps* gaps) {
  auto notificationAfter = [&](double t) -> double {
    const auto at = std::lower_bound(notified.begin(), notified.end(), t - 0.0015);  // ms stamps
    return at == notified.end() ? NAN : *at;
  };
  auto split = [&](double ifStart, double nextPc) {
    const double n = notificationAfter(ifStart + kByteSeconds);
    if (std::isnan(n) || n > nextPc) return;
    gaps->driver.push_back(std::max(0.0, n - (ifStart + kByteSeconds)));
    gaps->bridge.push_back(nextPc - n);
  };
  for (std::size_t i = first; i + kMessageBytes <= bytes.size(); ++i) {
    const auto& b = bytes;
    if (!(b[i].fromBridge && b[i].value == 0x06 && b[i + 1].fromBridge && !b[i + 2].fromBridge &&
          b[i + 3].fromBridge && b[i + 3].value == 0x00 && !b[i + 4].fromBridge && b[i + 4].value == 0x55)) {
      continue;
    }
    gaps->afterChecksum.push_back(b[i + 3].t - b[i + 2].t - kByteSeconds);
    split(b[i + 2].t, b[i + 3].t);
    if (i + kMessageBytes < b.size() && b[i + 5].fromBridge) {
      gaps->afterReady.push_back(b[i + 5].t - b[i + 4].t - kByteSeconds);
      split(b[i + 4].t, b[i + 5].t);
    }
    i += kMessageBytes - 1;
  }
}

std::string Ms(const std::vector<double>& v) {
  return "median " + Fixed(Percentile(v, 50) * 1000, 2) + " ms, p99 " + Fixed(Percentile(v, 99) * 1000, 2) +
         " ms, min " + Fixed(*std::min_element(v.begin(), v.end()) * 1000, 2) + " ms (" + std::to_string(v.size()) +
         " gaps)";
}

void WriteSettings(const std::string& path, const std::string& workDir) {
  std::ofstream out(path);
  out << "Windows Registry Editor Version 5.00\n\n"
      << "[HKEY_CURRENT_USER\\Software\\Zorv\\Hestara(TM)]\n\n"
      << "[HKEY_CURRENT_USER\\Software\\Zorv\\Hestara(TM)\\WorkingDirectory]\n@=\"" << workDir << "\"\n\n"
      << "[HKEY_CURRENT_USER\\Software\\Zorv\\Hestara(TM)\\Interface]\n@=\"RV22T\"\n";
}

void NotMeasured(const std::string& why) {
  for (const char* m : {"brevlin: command latency p99", "brevlin: line efficiency"}) {
    Row(m, "not measured: " + why, "", "");
  }
}

int Run(const std::string& bin) {
  for (const char* program : {"brevlin", "ridevadi", "rv22t-sim"}) {
    if (::access((bin + "/" + program).c_str(), X_OK) != 0) {
      NotMeasured(std::string(program) + " not built");
      return 0;
    }
  }
  const hestara::test_support::TempDir temp("hestara-brevlin-bench");
  const std::string dir = temp.string();
  const std::string runDir = dir + "/run";
  const std::string devDir = dir + "/dev";
  const std::string link = dir + "/line";
  const std::string simTrace = dir + "/line.trace";
  const std::string driverTrace = dir + "/driver.trace";
  const std::string settings = dir + "/settings.reg";
  mkdir(runDir.c_str(), 0700);
  mkdir(devDir.c_str(), 0700);
  std::filesystem::create_directories(dir + "/work");
  WriteSettings(settings, dir + "/work/");

  Process sim;
  const std::string control = dir + "/sim.ctl";
  sim.Start({bin + "/rv22t-sim", "--link", link, "--control", control, "--trace", simTrace, "--timing", "real",
             "--powerline-ms", "0"},
            dir + "/sim.out");
  for (int i = 0; i < 500 && !std::filesystem::exists(link); ++i) SleepMs(10);
  Process driver;
  driver.Start({bin + "/ridevadi", "--line", link, "--settings", settings, "--runtime-dir", runDir, "--device-dir",
                devDir, "--trace", driverTrace},
               dir + "/driver.out");
  for (int i = 0; i < 500 && !std::filesystem::exists(devDir + "/RIDEVADI.VXD"); ++i) SleepMs(10);
  Process bridge;
  bridge.Start({bin + "/brevlin", "--settings", settings, "--runtime-dir", runDir, "--device-dir", devDir,
                "NO BANNER"},
               dir + "/brevlin.out");

  auto windows = QuietWindows(runDir);
  const WindowHandle target = WaitForBridgeWindow(*windows);
  if (!target) {
    NotMeasured("brevlin did not start (see " + dir + "/brevlin.out)");
    return 1;
  }
  Trace trace(simTrace);
  // The start-up: the 1.5 s hold, then the status request and its reply.
  SleepMs(1700);
  trace.WaitQuiet(500, 10);

  // Command latency: one menu command at a time on an idle line, from the
  // post to its first byte on the line.
  std::vector<double> latencies;
  for (int i = 0; i < kCommands; ++i) {
    const std::size_t before = trace.Update().size();
    const double t0 = Now();
    windows->PostCommand(target, i % 2 == 0 ? kMenuOn : kMenuOff, 0);
    if (!trace.WaitBytes(before + kMessageBytes, 5)) break;
    latencies.push_back(trace.Update()[before].t - t0);
    SleepMs(20);
  }
  if (latencies.size() == static_cast<std::size_t>(kCommands)) {
    Row("brevlin: command latency median", Fixed(Percentile(latencies, 50) * 1000, 3) + " ms", "", "");
    Row("brevlin: command latency p99", Fixed(Percentile(latencies, 99) * 1000, 3) + " ms (post to first byte)", "",
        "");
  } else {
    Row("brevlin: command latency p99",
        "not measured: " + std::to_string(latencies.size()) + " of " + std::to_string(kCommands) +
            " reached the line",
        "", "");
  }

  // Line efficiency: the commands posted at once; and where the time went.
  Rounds rounds;
  Gaps gaps;
  for (int round = 0; round < kEfficiencyRounds; ++round) {
    trace.WaitQuiet(100, 5);
    const std::size_t first = trace.Update().size();
    for (int i = 0; i < kCommands; ++i) windows->PostCommand(target, i % 2 == 0 ? kMenuOn : kMenuOff, 0);
    if (!trace.WaitBytes(first + kCommands * kMessageBytes, 120)) break;
    trace.WaitQuiet(200, 5);
    double ratio = 0;
    const std::string text = Efficiency(trace.Update(), first, &ratio);
    rounds.emplace_back(ratio, text);
    CollectGaps(trace.Update(), first, Notifications(driverTrace), &gaps);
  }
  ReportRounds("brevlin: line efficiency", rounds, 0);
  if (!gaps.afterChecksum.empty() && !gaps.afterReady.empty()) {
    Row("brevlin: gap checksum to 00", Ms(gaps.afterChecksum), "", "");
    Row("brevlin: gap 55 to the next message", Ms(gaps.afterReady), "", "");
  }
  if (!gaps.driver.empty()) {
    Row("brevlin: driver turnaround (byte received to notification; its stamps in whole ms)", Ms(gaps.driver), "", "");
    Row("brevlin: bridge share (notification to its next byte)", Ms(gaps.bridge),
        "the writer tick: " + Fixed(kWriterTickSeconds * 1000, 0) + " ms", "");
  }

  // Upload fan-out, as for gantrel: every registered client gets each
  // upload; the bridge sends to all of them side by side and waits for them
  // together on its one thread.
  auto ctl = [&](const std::string& words) {
    Process p;
    p.Start({bin + "/rv22t-sim", "ctl", "--control", control, words}, dir + "/ctl.out");
    int status = 0;
    waitpid(p.pid, &status, 0);
    p.pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  for (const int n : kFanOutCounts) MeasureFanOut("brevlin: ", *windows, target, trace, ctl, n, kFanOutUploads, 0);
  for (const int n : kFanOutCounts) {
    MeasureFanOut("brevlin: ", *windows, target, trace, ctl, n, kFanOutUploads, 0, [&] { return QuietWindows(runDir); });
  }

  bridge.Stop();
  driver.Stop();
  sim.Stop();
  if (const char* keep = std::getenv("HESTARA_BENCH_KEEP_TRACE")) {
    std::error_code ec;
    std::filesystem::copy_file(simTrace, std::string(keep) + ".brevlin", std::filesystem::copy_options::overwrite_existing, ec);
    std::filesystem::copy_file(driverTrace, std::string(keep) + ".driver", std::filesystem::copy_options::overwrite_existing, ec);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string bin = ReadBenchOptions(argc, argv);
  return Run(bin);
}
