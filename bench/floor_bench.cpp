// gantrel against a floor: a minimal client written for this bench that
// speaks only the handshake (the chunk, the interface's checksum, 00, the
// interface's 55) on the same simulator, one thread, a blocking read for
// each answer and a write of each byte straight after it. Whatever gantrel
// spends above it is the program's own: its threads' hand-overs, its engine,
// its trace. Both run in this one bench, in alternating rounds of 200
// commands (A1 On, A1 Off), each on a fresh rv22t-sim in real timing.
//
//   bench_floor_bench [--bin DIR]
//
// Rows: the floor's and gantrel's line efficiency (median of the rounds), the
// median turnaround of each (a byte of the interface's end to the next byte
// of the PC's start, the byte time taken off), and gantrel as a ratio to the
// floor for both. The ceiling of this protocol with a turnaround t (ms) is
// 20.83 / (20.83 + 4 t): four turnarounds a command. Nothing is asserted.
#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace bench_support;
using hestara::platform::IWindowHandler;
using hestara::platform::WindowHandle;

constexpr int kCommands = 200;
constexpr std::size_t kCommandBytes = 10;  // two chunks of two bytes, each with checksum, 00 and 55

class Quiet : public IWindowHandler {
 public:
  std::uint32_t OnCopyData(WindowHandle, std::uint32_t, std::span<const std::uint8_t>) override { return 0; }
};

// The turnarounds of a round: each PC byte that answers an IF byte.
void Turnarounds(const std::vector<Trace::Byte>& bytes, std::size_t first, std::vector<double>* out) {
  for (std::size_t i = first + 1; i < bytes.size(); ++i) {
    if (bytes[i].fromBridge && !bytes[i - 1].fromBridge) out->push_back(bytes[i].t - bytes[i - 1].t - kByteSeconds);
  }
}

struct Sim {
  std::string dir;
  std::string link;
  std::string tracePath;
  Process process;
  bool Start(const std::string& bin, const std::string& base, const std::string& name) {
    dir = base + "/" + name;
    std::filesystem::create_directories(dir + "/work");
    std::filesystem::create_directories(dir + "/run");
    std::filesystem::permissions(dir + "/run", std::filesystem::perms::owner_all);
    link = dir + "/com2";
    tracePath = dir + "/line.trace";
    process.Start({bin + "/rv22t-sim", "--link", link, "--trace", tracePath, "--timing", "real", "--powerline-ms", "0"},
                  dir + "/sim.out");
    for (int i = 0; i < 500 && !std::filesystem::exists(link); ++i) SleepMs(10);
    return std::filesystem::exists(link);
  }
};

// The floor client: one byte at a time, in order, on one thread.
class FloorClient {
 public:
  bool Open(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) return false;
    termios t{};
    if (::tcgetattr(fd_, &t) != 0) return false;
    ::cfmakeraw(&t);
    ::cfsetispeed(&t, B4800);
    ::cfsetospeed(&t, B4800);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    return ::tcsetattr(fd_, TCSANOW, &t) == 0;
  }
  ~FloorClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool Write(std::uint8_t b) { return ::write(fd_, &b, 1) == 1; }
  bool Read(std::uint8_t* b) { return ::read(fd_, b, 1) == 1; }
  // One chunk with its handshake; false when the interface answers wrongly.
  bool Chunk(std::uint8_t a, std::uint8_t b) {
    std::uint8_t x = 0;
    if (!Write(a) || !Write(b) || !Read(&x) || x != static_cast<std::uint8_t>(a + b)) return false;
    return Write(0x00) && Read(&x) && x == 0x55;
  }

 private:
  int fd_ = -1;
};

struct Figures {
  Rounds rounds;
  std::vector<double> turnarounds;
};

void Report(const std::string& who, Figures& f) {
  ReportRounds(who + ": line efficiency", f.rounds, 0);
  if (!f.turnarounds.empty()) {
    Row(who + ": turnaround (IF byte's end to the next PC byte)",
        "median " + Fixed(Percentile(f.turnarounds, 50) * 1e6, 0) + " us, p99 " +
            Fixed(Percentile(f.turnarounds, 99) * 1e6, 0) + " us (" + std::to_string(f.turnarounds.size()) + ")",
        "", "");
  }
}

double Median(Rounds r) {
  std::sort(r.begin(), r.end());
  return r.empty() ? NAN : r[r.size() / 2].first;
}

void WriteSettings(const std::string& path, const std::string& workDir, const std::string& com2) {
  std::ofstream out(path);
  out << "Windows Registry Editor Version 5.00\n\n"
      << "[HKEY_CURRENT_USER\\Software\\Zorv\\Hestara(TM)]\n\"COM_Index\"=dword:00000002\n\n"
      << "[HKEY_CURRENT_USER\\Software\\Zorv\\Hestara(TM)\\WorkingDirectory]\n@=\"" << workDir << "\"\n\n"
      << "[HKEY_CURRENT_USER\\Software\\Zorv\\Hestara(TM)\\Ports]\n\"COM2\"=\"" << com2 << "\"\n";
}

int Run(const std::string& bin) {
  const hestara::test_support::TempDir temp("hestara-floor-bench");
  const std::string base = temp.string();
  Figures floor;
  Figures gantrel;
  const bool haveGantrel = ::access((bin + "/gantrel").c_str(), X_OK) == 0;
  for (int round = 0; round < kEfficiencyRounds; ++round) {
    {  // the floor
      Sim sim;
      if (!sim.Start(bin, base, "floor" + std::to_string(round))) break;
      FloorClient client;
      if (!client.Open(sim.link)) break;
      Trace trace(sim.tracePath);
      trace.WaitQuiet(300, 5);
      const std::size_t first = trace.Update().size();
      bool ok = true;
      for (int i = 0; i < kCommands && ok; ++i) {
        ok = client.Chunk(0x04, 0x66) && client.Chunk(0x06, i % 2 == 0 ? 0x62 : 0x63);
      }
      if (ok && trace.WaitBytes(first + kCommands * kCommandBytes, 10)) {
        double ratio = 0;
        const std::string text = Efficiency(trace.Update(), first, &ratio);
        floor.rounds.emplace_back(ratio, text);
        Turnarounds(trace.Update(), first, &floor.turnarounds);
      }
      sim.process.Stop();
    }
    if (!haveGantrel) continue;
    {  // gantrel, as the end-to-end bench drives it
      Sim sim;
      if (!sim.Start(bin, base, "gantrel" + std::to_string(round))) break;
      WriteSettings(sim.dir + "/settings.reg", sim.dir + "/work/", sim.link);
      Process bridge;
      bridge.Start({bin + "/gantrel", "--settings", sim.dir + "/settings.reg", "--runtime-dir", sim.dir + "/run"},
                   sim.dir + "/gantrel.out");
      auto windows = QuietWindows(sim.dir + "/run");
      const WindowHandle target = WaitForBridgeWindow(*windows);
      if (!target) break;
      Quiet sender;
      const WindowHandle self = windows->OpenWindow("BenchSender", "sender", sender);
      Trace trace(sim.tracePath);
      trace.WaitQuiet(500, 10);  // the start-up: status request, clock
      const std::size_t first = trace.Update().size();
      for (int i = 0; i < kCommands; ++i) {
        const std::string text = i % 2 == 0 ? "A1 On" : "A1 Off";
        windows->SendCopyData(target, self, kCodeCommand,
                              std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size() + 1), nullptr);
      }
      if (trace.WaitBytes(first + kCommands * kCommandBytes, 60)) {
        trace.WaitQuiet(200, 5);
        double ratio = 0;
        const std::string text = Efficiency(trace.Update(), first, &ratio);
        gantrel.rounds.emplace_back(ratio, text);
        Turnarounds(trace.Update(), first, &gantrel.turnarounds);
      }
      windows->DestroyWindow(self);
      windows.reset();
      bridge.Stop();
      sim.process.Stop();
    }
  }
  Report("floor client", floor);
  if (!haveGantrel) {
    Row("gantrel against the floor client", "not measured: gantrel not built", "", "");
  } else {
    Report("gantrel beside the floor", gantrel);
    const double fe = Median(floor.rounds);
    const double ge = Median(gantrel.rounds);
    if (!std::isnan(fe) && !std::isnan(ge) && !floor.turnarounds.empty() && !gantrel.turnarounds.empty()) {
      const double ft = Percentile(floor.turnarounds, 50);
      const double gt = Percentile(gantrel.turnarounds, 50);
      Row("gantrel against the floor client",
          "line efficiency " + Fixed(ge / fe, 3) + " of the floor's (" + Fixed(ge, 3) + " against " + Fixed(fe, 3) +
              "); median turnaround " + Fixed(gt / ft, 2) + " times the floor's (" + Fixed(gt * 1e6, 0) + " against " +
              Fixed(ft * 1e6, 0) + " us); the protocol's ceiling at the floor's turnaround " +
              Fixed(20.83 / (20.83 + 4 * ft * 1000), 3),
          "turnaround within 1.10 of the floor's", Fixed(1.10 / (gt / ft), 2));
    } else {
      Row("gantrel against the floor client", "not measured: a round did not complete", "", "");
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string bin = ReadBenchOptions(argc, argv);
  signal(SIGPIPE, SIG_IGN);
  return Run(bin);
}
