// What every long-running program costs while nothing happens, side by side
// over one window: gantrel on rv22t-sim (its link has read and written, so
// the tick is registered), brevlin and its driver ridevadi on a simulator of
// their own, the MQTT gateway hestara-mqtt on gantrel (with mosquitto, when
// both are there), and gantrel --ui with an event stream of its page open
// (as a browser that shows the page keeps one).
//
//   bench_idle_bench [--bin DIR] [--idle-seconds N]
//
// For each program one row: its wakeups a second (voluntary context switches
// summed over /proc/PID/task/*/status, every thread counted) and its share of
// a core (the scheduler's run time, schedstat), then each thread's wakeups a
// second by its name (comm) in the order the threads were created. Nothing
// is asserted.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "tests/support/temp_dir.h"
#include "tests/support/free_port.h"
#include "platform/ui_address.h"

namespace {

using namespace bench_support;

constexpr const char* kMosquitto = "/usr/sbin/mosquitto";
// The target for a program that waits for nothing: at most one wakeup a second.
constexpr double kWakeupsTarget = 1.0;

struct ThreadSample {
  std::string name;
  long switches = 0;
  double runSeconds = 0;
};

// Every thread of the process by its id.
std::map<int, ThreadSample> ReadThreads(pid_t pid) {
  std::map<int, ThreadSample> out;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    ThreadSample t;
    std::ifstream comm(task.path() / "comm");
    std::getline(comm, t.name);
    std::ifstream sched(task.path() / "schedstat");
    double ns = 0;
    if (sched >> ns) t.runSeconds = ns * 1e-9;
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) t.switches = std::stol(line.substr(24));
    }
    out[std::atoi(task.path().filename().c_str())] = t;
  }
  return out;
}

struct Watched {
  std::string label;
  pid_t pid = -1;
  std::map<int, ThreadSample> before;
};

void Report(const Watched& w, int seconds, const std::string& note = "") {
  const std::string metric = "idle: " + w.label;
  const auto after = ReadThreads(w.pid);
  if (w.pid <= 0 || after.empty()) {
    Row(metric, "not measured: the process is not running", "", "");
    return;
  }
  long switches = 0;
  double run = 0;
  std::string threads;
  int index = 0;
  for (const auto& [tid, a] : after) {  // thread ids grow in the order of creation
    const auto b = w.before.find(tid);
    const long s = a.switches - (b == w.before.end() ? 0 : b->second.switches);
    switches += s;
    run += a.runSeconds - (b == w.before.end() ? 0 : b->second.runSeconds);
    threads += (threads.empty() ? "" : ", ") + std::to_string(++index) + ":" + a.name + " " +
               Fixed(static_cast<double>(s) / seconds, 2);
  }
  const double perSecond = static_cast<double>(switches) / seconds;
  Row(metric,
      Fixed(perSecond, 2) + " wakeups/s, " + Fixed(run / seconds * 100.0, 4) + " % of a core over " +
          std::to_string(seconds) + " s" + note + "; per thread /s: " + threads,
      "<= " + Fixed(kWakeupsTarget, 0) + " wakeup/s",
      perSecond > 0 ? Fixed(kWakeupsTarget / perSecond, 2) : "no wakeup");
}

void WriteGantrelSettings(const std::string& path, const std::string& workDir, const std::string& com2) {
  std::ofstream out(path);
  out << "Windows Registry Editor Version 5.00\n\n"
      << "[HKEY_CURRENT_USER\\Software\\Zorv\\Hestara(TM)]\n\"COM_Index\"=dword:00000002\n\n"
      << "[HKEY_CURRENT_USER\\Software\\Zorv\\Hestara(TM)\\WorkingDirectory]\n@=\"" << workDir << "\"\n\n"
      << "[HKEY_CURRENT_USER\\Software\\Zorv\\Hestara(TM)\\Ports]\n\"COM2\"=\"" << com2 << "\"\n";
}

void WriteBrevlinSettings(const std::string& path, const std::string& workDir) {
  std::ofstream out(path);
  out << "Windows Registry Editor Version 5.00\n\n"
      << "[HKEY_CURRENT_USER\\Software\\Zorv\\Hestara(TM)]\n\n"
      << "[HKEY_CURRENT_USER\\Software\\Zorv\\Hestara(TM)\\WorkingDirectory]\n@=\"" << workDir << "\"\n\n"
      << "[HKEY_CURRENT_USER\\Software\\Zorv\\Hestara(TM)\\Interface]\n@=\"RV22T\"\n";
}

// A directory of its own for one program set.
std::string Prepare(const std::string& base, const std::string& name) {
  const std::string dir = base + "/" + name;
  std::filesystem::create_directories(dir + "/work");
  std::filesystem::create_directories(dir + "/run");
  std::filesystem::permissions(dir + "/run", std::filesystem::perms::owner_all);
  return dir;
}

bool WaitForFile(const std::string& path) {
  for (int i = 0; i < 500 && !std::filesystem::exists(path); ++i) SleepMs(10);
  return std::filesystem::exists(path);
}

// An event stream of the page, held open as a browser holds it: the request,
// then whatever comes is read and dropped until the bench ends.
class PageStream {
 public:
  bool Open(const std::string& runtimeDir) {
    const auto read = hestara::platform::ReadUiAddress(runtimeDir, "gantrel");
    const auto address = hestara::platform::ParseUiAddress(read.address);
    if (read.fault != hestara::platform::UiAddressFault::kNone || !address) return false;
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(address->port));
    if (::inet_pton(AF_INET, address->host.c_str(), &a.sin_addr) != 1 ||
        ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      return false;
    }
    const std::string request = "GET /events?s=" + address->secret + " HTTP/1.1\r\nHost: " + address->host +
                                "\r\nAccept: text/event-stream\r\n\r\n";
    if (::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
      return false;
    }
    reader_ = std::thread([this] {
      char buffer[4096];
      for (;;) {
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n <= 0) return;
        bytes_ += n;
      }
    });
    return true;
  }
  long Bytes() const { return bytes_.load(); }
  ~PageStream() {
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
    if (reader_.joinable()) reader_.join();
    if (fd_ >= 0) ::close(fd_);
  }

 private:
  int fd_ = -1;
  std::atomic<long> bytes_{0};
  std::thread reader_;
};

int Run(const std::string& bin, int idleSeconds) {
  const hestara::test_support::TempDir temp("hestara-idle-bench");
  const std::string base = temp.string();
  std::vector<Watched> watched;
  const bool haveGantrel = ::access((bin + "/gantrel").c_str(), X_OK) == 0;

  // gantrel on its simulator.
  const std::string g = Prepare(base, "gantrel");
  Process gSim, gantrel;
  if (haveGantrel) {
    gSim.Start({bin + "/rv22t-sim", "--link", g + "/com2", "--timing", "real", "--powerline-ms", "0"},
               g + "/sim.out");
    WaitForFile(g + "/com2");
    WriteGantrelSettings(g + "/settings.reg", g + "/work/", g + "/com2");
    gantrel.Start({bin + "/gantrel", "--settings", g + "/settings.reg", "--runtime-dir", g + "/run"},
                  g + "/gantrel.out");
    watched.push_back({"gantrel (on the simulator, tick registered)", gantrel.pid, {}});
  }

  // brevlin and ridevadi on theirs.
  const std::string b = Prepare(base, "brevlin");
  std::filesystem::create_directories(b + "/dev");
  std::filesystem::permissions(b + "/dev", std::filesystem::perms::owner_all);
  Process bSim, driver, brevlin;
  if (::access((bin + "/brevlin").c_str(), X_OK) == 0 && ::access((bin + "/ridevadi").c_str(), X_OK) == 0) {
    WriteBrevlinSettings(b + "/settings.reg", b + "/work/");
    bSim.Start({bin + "/rv22t-sim", "--link", b + "/line", "--timing", "real", "--powerline-ms", "0"},
               b + "/sim.out");
    WaitForFile(b + "/line");
    driver.Start({bin + "/ridevadi", "--line", b + "/line", "--settings", b + "/settings.reg", "--runtime-dir",
                  b + "/run", "--device-dir", b + "/dev"},
                 b + "/driver.out");
    WaitForFile(b + "/dev/RIDEVADI.VXD");
    brevlin.Start({bin + "/brevlin", "--settings", b + "/settings.reg", "--runtime-dir", b + "/run", "--device-dir",
                   b + "/dev", "NO BANNER", "HIDE"},
                  b + "/brevlin.out");
    watched.push_back({"ridevadi (serving brevlin)", driver.pid, {}});
    watched.push_back({"brevlin (through ridevadi)", brevlin.pid, {}});
  }

  // The gateway on gantrel, through mosquitto.
  Process broker, gateway;
  if (haveGantrel && ::access((bin + "/hestara-mqtt").c_str(), X_OK) == 0 && ::access(kMosquitto, X_OK) == 0) {
    const int port = hestara::test_support::FreeLoopbackPort();
    {
      std::ofstream conf(g + "/mosquitto.conf");
      conf << "listener " << port << " 127.0.0.1\nallow_anonymous true\npersistence false\n"
           << (geteuid() == 0 ? "user root\n" : "");
    }
    broker.Start({kMosquitto, "-c", g + "/mosquitto.conf"}, g + "/mosquitto.out");
    setenv("HESTARA_SETTINGS", (g + "/settings.reg").c_str(), 1);
    setenv("HESTARA_RUNTIME_DIR", (g + "/run").c_str(), 1);
    SleepMs(300);
    gateway.Start({bin + "/hestara-mqtt", "--broker", "127.0.0.1:" + std::to_string(port), "--id", "idle",
                   "--runtime-dir", g + "/run"},
                  g + "/gateway.out");
    watched.push_back({"hestara-mqtt (on gantrel and mosquitto)", gateway.pid, {}});
  } else {
    Row("idle: hestara-mqtt", "not measured: hestara-mqtt, gantrel or mosquitto missing", "", "");
  }

  // gantrel --ui with its page open.
  const std::string p = Prepare(base, "page");
  Process pSim, paged;
  if (haveGantrel) {
    pSim.Start({bin + "/rv22t-sim", "--link", p + "/com2", "--timing", "real", "--powerline-ms", "0"},
               p + "/sim.out");
    WaitForFile(p + "/com2");
    WriteGantrelSettings(p + "/settings.reg", p + "/work/", p + "/com2");
    paged.Start({bin + "/gantrel", "--settings", p + "/settings.reg", "--runtime-dir", p + "/run", "--ui"},
                p + "/gantrel.out");
  }

  // The start-ups: the older bridge's hold and status request, the clock,
  // the gateway's first lookups, the page's server.
  SleepMs(5000);
  PageStream stream;
  if (haveGantrel) {
    if (stream.Open(p + "/run")) {
      watched.push_back({"gantrel --ui (an event stream of its page open)", paged.pid, {}});
    } else {
      Row("idle: gantrel --ui (an event stream of its page open)", "not measured: the page could not be opened", "",
          "");
    }
  }
  SleepMs(2000);  // the page's first state sent
  for (auto& w : watched) w.before = ReadThreads(w.pid);
  SleepMs(idleSeconds * 1000);
  for (const auto& w : watched) {
    Report(w, idleSeconds,
           w.pid == paged.pid ? " (the stream took " + std::to_string(stream.Bytes()) + " bytes)" : std::string());
  }

  for (Process* proc : {&gateway, &broker, &paged, &pSim, &brevlin, &driver, &bSim, &gantrel, &gSim}) proc->Stop();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int idleSeconds = 60;
  const std::string bin = ReadBenchOptions(argc, argv, {{"--idle-seconds", &idleSeconds, 1}});
  signal(SIGPIPE, SIG_IGN);
  return Run(bin, idleSeconds);
}
