// The cost of the page (gantrel --ui) to the bridge, as real processes on
// rv22t-sim in real timing:
//   - idle: two bridges started at once on simulators of their own, one with
//     --ui and nobody on its page, one without, left alone over the same
//     window; CPU time and wakeups measured as the end-to-end bench does;
//   - memory: the bridge with --ui, an event stream of its page open, under
//     sustained traffic (commands across the status table at the line's
//     rate, uploads from the simulator), its resident size sampled each
//     second after a warm-up that fills the bounded lists once;
//   - held connections: the owner's page loads (8 of them, one after the
//     other) while 64 connections of another client send the start of a
//     request and never finish it, each one the server closes opened again
//     at once; the time of each load (250 ms apart, so the loads span the
//     server's deadline for a head) and how many were answered.
//   bench_ui_bench [--bin DIR] [--idle-seconds N] [--traffic-seconds N]
// Prints "row<TAB>metric<TAB>value<TAB>target<TAB>ratio" lines.
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "tests/support/page_connections.h"
#include "tests/support/temp_dir.h"
#include "platform/ui_address.h"
#include "platform/window_system.h"

extern char** environ;

namespace {

using namespace bench_support;
using hestara::platform::IWindowHandler;
using hestara::platform::WindowHandle;

constexpr std::uint32_t kShowDebugWindow = 32774;  // the tray menu's "Display Communications Log"
// What the resident size may grow by under sustained traffic once the
// bounded lists are full: the allocator's arenas of the server's threads
// and the heap's fragmentation settle within this; a leak of one event or
// line per change passes it within seconds (tens of changes a second).
constexpr long kGrowthAllowanceKb = 512;

struct Sender : IWindowHandler {
  std::uint32_t OnCopyData(WindowHandle, std::uint32_t, std::span<const std::uint8_t>) override { return 0; }
};

// One bridge with its simulator, in a directory of its own.
struct World {
  std::string dir, runtimeDir, control, tracePath, settingsPath;
  Process sim, bridge;

  bool Start(const std::string& bin, const std::string& base, const std::string& name, bool ui) {
    dir = base + "/" + name;
    runtimeDir = dir + "/run";
    control = dir + "/sim.ctl";
    tracePath = dir + "/line.trace";
    settingsPath = dir + "/settings.reg";
    std::filesystem::create_directories(dir + "/work");
    std::filesystem::create_directories(runtimeDir);
    std::filesystem::permissions(runtimeDir, std::filesystem::perms::owner_all);
    const std::string link = dir + "/com2";
    std::ofstream(settingsPath) << "Windows Registry Editor Version 5.00\n\n"
                                << "[HKEY_CURRENT_USER\\Software\\Zorv\\Hestara(TM)]\n\"COM_Index\"=dword:00000002\n\n"
                                << "[HKEY_CURRENT_USER\\Software\\Zorv\\Hestara(TM)\\WorkingDirectory]\n@=\"" << dir
                                << "/work/\"\n\n"
                                << "[HKEY_CURRENT_USER\\Software\\Zorv\\Hestara(TM)\\Ports]\n\"COM2\"=\"" << link << "\"\n";
    sim.Start({bin + "/rv22t-sim", "--link", link, "--control", control, "--trace", tracePath, "--timing", "real",
               "--powerline-ms", "0"},
              dir + "/sim.out");
    for (int i = 0; i < 500 && !std::filesystem::exists(control); ++i) SleepMs(10);
    std::vector<std::string> args = {bin + "/gantrel", "--settings", settingsPath, "--runtime-dir", runtimeDir};
    if (ui) args.push_back("--ui");
    bridge.Start(args, dir + "/gantrel.out");
    return sim.pid > 0 && bridge.pid > 0;
  }
};

std::optional<long> RssKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return std::nullopt;
}

// The owner's page loads, one after the other, with held connections open
// beside them (none: the same without).
void HeldLoads(const hestara::platform::UiAddressParts& address, std::size_t held) {
  constexpr int kLoads = 8;
  constexpr int kTimeoutSeconds = 20;
  std::optional<hestara::test_support::HeldConnections> holder;
  if (held > 0) {
    holder.emplace(address.port, held);
    for (int i = 0; i < 500 && holder->Opened() < held; ++i) SleepMs(10);
    SleepMs(500);  // the held ones are in the server
  }
  int answered = 0;
  double worst = 0, total = 0;
  for (int i = 0; i < kLoads; ++i) {
    httplib::Client client(address.host, address.port);
    client.set_connection_timeout(kTimeoutSeconds, 0);
    client.set_read_timeout(kTimeoutSeconds, 0);
    const double t0 = Now();
    auto res = client.Get("/?s=" + address.secret);
    const double took = Now() - t0;
    if (res && res->status == 200) ++answered;
    worst = std::max(worst, took);
    total += took;
    if (holder) SleepMs(250);  // over the server's deadline for a head, so held ones are dropped and opened again
  }
  const std::string label = held > 0 ? "page: owner's load, " + std::to_string(held) + " unfinished requests held"
                                     : "page: owner's load, nothing held";
  Row(label,
      std::to_string(answered) + " of " + std::to_string(kLoads) + " answered; mean " +
          Fixed(total / kLoads * 1000.0, 1) + " ms, worst " + Fixed(worst * 1000.0, 1) + " ms (" +
          (holder ? std::to_string(holder->Opened()) + " connections opened by the holder" : std::string("alone")) +
          ", time-out " + std::to_string(kTimeoutSeconds) + " s)",
      held > 0 ? "all, < 2000 ms" : "", "");
}

std::string Mb(long kb) { return Fixed(static_cast<double>(kb) / 1024.0, 2) + " MB"; }

int Upload(const std::string& bin, const World& w, int k) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "00%02X%02X", 0x60 | (k & 15), 0x60 | ((k >> 4) & 15));
  Process p;
  p.Start({bin + "/rv22t-sim", "ctl", "--control", w.control, std::string("upload ") + hex}, w.dir + "/ctl.out");
  int status = 0;
  waitpid(p.pid, &status, 0);
  p.pid = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void NotMeasured(const std::string& why) {
  for (const char* m : {"page: idle CPU, --ui and nobody on the page", "page: RSS growth, page open under traffic"}) {
    Row(m, "not measured: " + why, "", "");
  }
}

int Run(const std::string& bin, int idleSeconds, int trafficSeconds) {
  const hestara::test_support::TempDir temp("hestara-ui-bench");
  const std::string base = temp.string();
  World plain, paged;
  if (!std::filesystem::exists(bin + "/gantrel")) {
    NotMeasured("gantrel not built");
    return 1;
  }
  plain.Start(bin, base, "plain", false);
  paged.Start(bin, base, "paged", true);
  auto plainWindows = QuietWindows(plain.runtimeDir);
  auto windows = QuietWindows(paged.runtimeDir);
  const WindowHandle plainTarget = WaitForBridgeWindow(*plainWindows);
  const WindowHandle target = WaitForBridgeWindow(*windows);
  if (!plainTarget || !target) {
    NotMeasured("gantrel did not start (see " + base + ")");
    return 1;
  }
  Trace plainTrace(plain.tracePath), trace(paged.tracePath);
  plainTrace.WaitQuiet(500, 10);
  trace.WaitQuiet(500, 10);

  // Idle: both bridges over the same window; the link of each has read and
  // written, so both have the tick registered.
  {
    SleepMs(200);
    const auto a0 = ReadUsage(paged.bridge.pid);
    const auto b0 = ReadUsage(plain.bridge.pid);
    SleepMs(idleSeconds * 1000);
    const auto a1 = ReadUsage(paged.bridge.pid);
    const auto b1 = ReadUsage(plain.bridge.pid);
    auto report = [&](const std::string& label, const std::optional<ProcUsage>& u0,
                      const std::optional<ProcUsage>& u1) {
      if (!u0 || !u1) {
        Row("page: idle CPU, " + label, "not measured: process gone", "", "");
        return;
      }
      const double run = u1->runSeconds - u0->runSeconds;
      const double share = run / idleSeconds * 100.0;
      Row("page: idle CPU, " + label,
          Fixed(run, 3) + " s in " + std::to_string(idleSeconds) + " s (" + Fixed(share, 3) +
              " % of a core; user+system " + Fixed(u1->cpuSeconds - u0->cpuSeconds, 2) + " s)",
          "< 0.5 %", Fixed(0.5 / std::max(share, 1e-6), 2));
      Row("page: idle wakeups, " + label,
          Fixed(static_cast<double>(u1->voluntarySwitches - u0->voluntarySwitches) / idleSeconds, 1) + " /s", "", "");
    };
    report("--ui and nobody on the page", a0, a1);
    report("without --ui (beside it)", b0, b1);
    plain.bridge.Stop();
  }

  // Memory with the page open under sustained traffic.
  const auto read = hestara::platform::ReadUiAddress(paged.runtimeDir, "gantrel");
  const auto address = hestara::platform::ParseUiAddress(read.address);
  if (read.fault != hestara::platform::UiAddressFault::kNone || !address) {
    Row("page: RSS growth, page open under traffic", "not measured: " + read.why, "", "");
    return 1;
  }
  HeldLoads(*address, 0);
  HeldLoads(*address, 64);
  const std::optional<long> before = RssKb(paged.bridge.pid);

  std::atomic<long> events{0};
  std::atomic<long> streamBytes{0};
  httplib::Client stream(address->host, address->port);
  stream.set_read_timeout(60, 0);
  std::thread reader([&] {
    stream.Get("/events?s=" + address->secret, [&](const char* data, size_t size) {
      streamBytes += static_cast<long>(size);
      const std::string_view chunk(data, size);
      for (std::size_t at = chunk.find("data:"); at != std::string_view::npos; at = chunk.find("data:", at + 5)) ++events;
      return true;
    });
  });

  Sender sender;
  const WindowHandle self = windows->OpenWindow("BenchSender", "sender", sender);
  windows->PostCommand(target, kShowDebugWindow, 0);
  long commands = 0;
  long uploads = 0;
  // Commands at the line's pace: each waits for its bytes on the line (ten
  // with the handshake), so no queue builds up in the bridge; every eighth
  // turn an upload from the simulator.
  auto traffic = [&](double seconds, const std::function<void(double)>& each) {
    const double start = Now();
    double nextSample = start;
    for (long k = 0; Now() - start < seconds; ++k) {
      const int device = static_cast<int>(k % 256);
      const char* function = (k / 256) % 2 == 0 ? "On" : "Off";
      const std::string text = std::string(1, static_cast<char>('A' + device / 16)) + std::to_string(device % 16 + 1) +
                               " " + function;
      const std::size_t bytes = trace.Update().size();
      std::vector<std::uint8_t> data(text.begin(), text.end());
      data.push_back(0);
      windows->SendCopyData(target, self, kCodeCommand, data, nullptr);
      ++commands;
      trace.WaitBytes(bytes + 10, 2);
      if (k % 8 == 7 && Upload(bin, paged, static_cast<int>(k / 8)) == 0) {
        ++uploads;
        trace.WaitBytes(trace.Update().size() + 5, 2);
      }
      if (Now() >= nextSample) {
        each(Now() - start);
        nextSample += 1;
      }
    }
  };
  // The warm-up: the debug window's list (4000 lines) and the page's
  // changes (kept for a stream that falls behind) fill once within seconds;
  // the status grid's changes grow with the devices that are on, and the
  // traffic goes through all of them On and then Off in 512 commands (about
  // 12 s), so the warm-up runs that round more than twice.
  const int warmupSeconds = 30;
  traffic(warmupSeconds, [](double) {});
  const long eventsAtStart = events;
  std::vector<std::pair<double, long>> samples;
  traffic(trafficSeconds, [&](double t) {
    if (const auto rss = RssKb(paged.bridge.pid)) samples.emplace_back(t, *rss);
  });
  if (const auto rss = RssKb(paged.bridge.pid)) samples.emplace_back(trafficSeconds, *rss);
  const long eventsInRun = events - eventsAtStart;
  stream.stop();
  paged.bridge.Stop();
  reader.join();
  plain.sim.Stop();
  paged.sim.Stop();

  if (!before || samples.size() < 3 || eventsInRun == 0) {
    Row("page: RSS growth, page open under traffic",
        eventsInRun == 0 ? "not measured: the page's stream got nothing" : "not measured: the bridge went away", "",
        "");
    return 1;
  }
  const long start = samples.front().second;
  const long middle = samples[samples.size() / 2].second;
  const long end = samples.back().second;
  long peak = 0;
  for (const auto& s : samples) peak = std::max(peak, s.second);
  Row("page: RSS before the page, after the warm-up",
      Mb(*before) + " idle, " + Mb(start) + " after " + std::to_string(warmupSeconds) +
          " s of traffic with the page open (the bounded lists filled once)",
      "", "");
  Row("page: RSS under traffic, start / middle / end",
      Mb(start) + " / " + Mb(middle) + " / " + Mb(end) + " (peak " + Mb(peak) + ") over " +
          std::to_string(trafficSeconds) + " s: " + std::to_string(commands) + " commands, " +
          std::to_string(uploads) + " uploads, " + std::to_string(eventsInRun) + " changes to the page (" +
          Fixed(static_cast<double>(streamBytes) / 1e6, 1) + " MB streamed in all)",
      "", "");
  const long growth = end - start;
  // The halves tell settling (the second smaller) from a steady leak (alike).
  Row("page: RSS growth, page open under traffic",
      std::to_string(growth) + " KB (first half " + std::to_string(middle - start) + " KB, second half " +
          std::to_string(end - middle) + " KB)",
      "< " + std::to_string(kGrowthAllowanceKb) + " KB",
      Fixed(static_cast<double>(kGrowthAllowanceKb) / std::max(1.0, static_cast<double>(growth)), 2));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int idleSeconds = 60;
  int trafficSeconds = 60;
  const std::string bin = ReadBenchOptions(
      argc, argv, {{"--idle-seconds", &idleSeconds, 1}, {"--traffic-seconds", &trafficSeconds, 3}});
  return Run(bin, idleSeconds, trafficSeconds);
}
