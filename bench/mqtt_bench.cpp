// hestara-mqtt's command latency: from a publish on A1's set topic to the
// command's first byte on the line, beside the same figure of a client that
// sends the command text to the bridge itself (code 3), in one run: gantrel
// on rv22t-sim with the line paced at 4800 baud, the distribution's
// mosquitto on a free loopback port, the gateway between them. Both sides
// stamp with CLOCK_MONOTONIC: the simulator's trace gives the moment every
// byte's start bit goes on the line, this program the time of every publish.
//
//   bench_mqtt_bench [--bin DIR] [--samples N] [--idle-seconds S]
//
// Then, with the line idle, the gateway's wakeups (voluntary context
// switches of all its threads) over --idle-seconds (default 60), and its
// memory under a burst of 2,000 of the hub's birth messages with the number
// of announcements they caused.
//
// Prints one row a metric, tab-separated, as the other benchmarks; nothing
// is asserted. Without DIR/hestara-mqtt, DIR/gantrel or mosquitto every row
// says "not measured".
#include <mosquitto.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "tests/support/temp_dir.h"
#include "tests/support/broker_config.h"
#include "tests/support/free_port.h"
#include "platform/posix/posix_window_system.h"

extern char** environ;

namespace {

using namespace bench_support;
using hestara::platform::IWindowHandler;
using hestara::platform::WindowHandle;

using hestara::test_support::kMosquittoProgram;

class Sender : public IWindowHandler {
 public:
  std::uint32_t OnCopyData(WindowHandle, std::uint32_t, std::span<const std::uint8_t>) override { return 0; }
};

void NotMeasured(const std::string& why) {
  Row("mqtt: set topic to the line median", "not measured: " + why, "", "");
  Row("mqtt: set topic to the line p99", "not measured: " + why, "", "");
}

bool Exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

// The publisher: knows when the broker has taken it.
struct Publisher {
  mosquitto* mosq = nullptr;
  std::atomic<bool> connected{false};
  std::atomic<bool> online{false};
  std::string availability;

  bool Connect(int port) {
    mosq = mosquitto_new(nullptr, true, this);
    if (!mosq) return false;
    mosquitto_int_option(mosq, MOSQ_OPT_TCP_NODELAY, 1);  // as a hub's client would
    mosquitto_connect_callback_set(mosq, [](mosquitto* m, void* self, int rc) {
      auto* p = static_cast<Publisher*>(self);
      if (rc != 0) return;
      mosquitto_subscribe(m, nullptr, p->availability.c_str(), 1);
      p->connected = true;
    });
    mosquitto_message_callback_set(mosq, [](mosquitto*, void* self, const mosquitto_message* m) {
      auto* p = static_cast<Publisher*>(self);
      const std::string payload(static_cast<const char*>(m->payload), static_cast<std::size_t>(m->payloadlen));
      p->online = payload == "online";
    });
    for (int i = 0; i < 500; ++i) {
      if (mosquitto_connect(mosq, "127.0.0.1", port, 30) == MOSQ_ERR_SUCCESS) break;
      SleepMs(10);
    }
    return mosquitto_loop_start(mosq) == MOSQ_ERR_SUCCESS;
  }
  ~Publisher() {
    if (!mosq) return;
    mosquitto_disconnect(mosq);
    mosquitto_loop_stop(mosq, false);
    mosquitto_destroy(mosq);
  }
};

// Sends samples commands, alternately "A1 On" and "A1 Off", one at a time on
// an idle line; each time what `send` took until the command's first byte.
template <typename Send>
std::vector<double> Latencies(Trace& trace, int samples, Send send) {
  std::vector<double> latencies;
  for (int i = 0; i < samples; ++i) {
    const std::size_t before = trace.Update().size();
    const double t0 = Now();
    send(i % 2 == 0);
    if (!trace.WaitBytes(before + 10, 5)) break;  // the command's bytes, both handshakes
    latencies.push_back(trace.Update()[before].t - t0);
    SleepMs(20);
    trace.WaitQuiet(30, 2);  // the line idle again (the gateway's state publish is not on it)
  }
  return latencies;
}

// The resident memory of a process now, in kB; 0 when it is gone.
long RssKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

std::string Mb(long kb) { return Fixed(static_cast<double>(kb) / 1024.0, 1) + " MB"; }

// Counts the messages of one topic filter, on a connection of its own.
struct Counter {
  mosquitto* mosq = nullptr;
  std::atomic<int> messages{0};
  std::atomic<bool> subscribed{false};
  std::string filter;
  bool Connect(int port) {
    mosq = mosquitto_new(nullptr, true, this);
    if (!mosq) return false;
    mosquitto_connect_callback_set(mosq, [](mosquitto* m, void* self, int rc) {
      if (rc == 0) mosquitto_subscribe(m, nullptr, static_cast<Counter*>(self)->filter.c_str(), 1);
    });
    mosquitto_subscribe_callback_set(mosq, [](mosquitto*, void* self, int, int, const int*) {
      static_cast<Counter*>(self)->subscribed = true;
    });
    mosquitto_message_callback_set(mosq, [](mosquitto*, void* self, const mosquitto_message*) {
      ++static_cast<Counter*>(self)->messages;
    });
    return mosquitto_connect(mosq, "127.0.0.1", port, 30) == MOSQ_ERR_SUCCESS && mosquitto_loop_start(mosq) == MOSQ_ERR_SUCCESS;
  }
  ~Counter() {
    if (!mosq) return;
    mosquitto_disconnect(mosq);
    mosquitto_loop_stop(mosq, false);
    mosquitto_destroy(mosq);
  }
};

void IdleWakeups(pid_t gateway, int seconds) {
  const auto u0 = ReadUsage(gateway);
  SleepMs(seconds * 1000);
  const auto u1 = ReadUsage(gateway);
  if (!u0 || !u1) {
    Row("mqtt: gateway idle wakeups", "not measured: the gateway ended", "", "");
    return;
  }
  Row("mqtt: gateway idle wakeups",
      Fixed(static_cast<double>(u1->voluntarySwitches - u0->voluntarySwitches) / seconds, 2) + " /s (every thread, " +
          std::to_string(seconds) + " s, bridge and broker there)",
      "<= 1 /s", "");
}

// 2,000 birth messages from a client of the broker: the announcements they
// cause (configs of the gateway's node seen on the broker) and the gateway's
// memory before, at its peak during them and 3 s after.
void BirthBurst(Publisher& publisher, pid_t gateway, int port) {
  Counter configs;
  configs.filter = "homeassistant/+/hestara_bench/+/config";
  if (!configs.Connect(port)) {
    Row("mqtt: 2000 birth messages", "not measured: no second client", "", "");
    return;
  }
  for (int i = 0; i < 500 && !configs.subscribed; ++i) SleepMs(10);
  SleepMs(500);  // the retained configs delivered at subscribing
  const int before = configs.messages;
  const long rss0 = RssKb(gateway);
  long peak = rss0;
  for (int i = 0; i < 2000; ++i) {
    mosquitto_publish(publisher.mosq, nullptr, "homeassistant/status", 6, "online", 1, false);
    if (i % 100 == 0) peak = std::max(peak, RssKb(gateway));
  }
  for (int i = 0; i < 60; ++i) {
    peak = std::max(peak, RssKb(gateway));
    SleepMs(50);
  }
  const long rss1 = RssKb(gateway);
  const int devices = 2;  // the bench's gateway announces A1 and A2
  Row("mqtt: 2000 birth messages",
      std::to_string((configs.messages - before) / devices) + " announcements; RSS " + Mb(rss0) + " before, peak " +
          Mb(peak) + ", " + Mb(rss1) + " 3 s after",
      "", "");
}

void Report(const std::string& what, const std::vector<double>& latencies, int samples) {
  if (static_cast<int>(latencies.size()) != samples) {
    Row(what + " median", "not measured: " + std::to_string(latencies.size()) + " of " + std::to_string(samples) +
                              " reached the line", "", "");
    return;
  }
  Row(what + " median", Fixed(Percentile(latencies, 50) * 1000, 3) + " ms", "", "");
  Row(what + " p99", Fixed(Percentile(latencies, 99) * 1000, 3) + " ms (" + std::to_string(samples) + " commands)", "",
      "");
}

int Run(const std::string& bin, int samples, int idleSeconds) {
  const hestara::test_support::TempDir temp("hestara-mqtt-bench");
  const std::string dir = temp.string();
  const std::string runtimeDir = dir + "/run";
  const std::string link = dir + "/com2";
  const std::string control = dir + "/sim.ctl";
  const std::string tracePath = dir + "/line.trace";
  const std::string settings = dir + "/settings.reg";
  mkdir(runtimeDir.c_str(), 0700);
  std::filesystem::create_directories(dir + "/work");
  {
    std::ofstream out(settings);
    out << "Windows Registry Editor Version 5.00\n\n"
        << "[HKEY_CURRENT_USER\\Software\\Zorv\\Hestara(TM)]\n\"COM_Index\"=dword:00000002\n\n"
        << "[HKEY_CURRENT_USER\\Software\\Zorv\\Hestara(TM)\\WorkingDirectory]\n@=\"" << dir << "/work/\"\n\n"
        << "[HKEY_CURRENT_USER\\Software\\Zorv\\Hestara(TM)\\Ports]\n\"COM2\"=\"" << link << "\"\n";
  }
  const int port = hestara::test_support::FreeLoopbackPort();
  {
    std::ofstream conf(dir + "/mosquitto.conf");
    conf << hestara::test_support::BrokerConfig(port, "", "allow_anonymous true\n");
  }
  // The gateway finds the bridge and the settings as every client does.
  setenv("HESTARA_RUNTIME_DIR", runtimeDir.c_str(), 1);
  setenv("HESTARA_SETTINGS", settings.c_str(), 1);

  Process broker;
  broker.Start({kMosquittoProgram, "-c", dir + "/mosquitto.conf"}, dir + "/mosquitto.out");
  Process sim;
  sim.Start({bin + "/rv22t-sim", "--link", link, "--control", control, "--trace", tracePath, "--timing", "real",
             "--powerline-ms", "0"},
            dir + "/sim.out");
  for (int i = 0; i < 500 && !std::filesystem::exists(control); ++i) SleepMs(10);
  Process bridge;
  bridge.Start({bin + "/gantrel", "--settings", settings, "--runtime-dir", runtimeDir}, dir + "/gantrel.out");
  auto windows = QuietWindows(runtimeDir);
  const WindowHandle target = WaitForBridgeWindow(*windows);
  if (!target) {
    NotMeasured("gantrel did not start (see " + dir + "/gantrel.out)");
    return 1;
  }
  Process gateway;
  gateway.Start({bin + "/hestara-mqtt", "--broker", "127.0.0.1:" + std::to_string(port), "--id", "bench",
                 "--devices", "A1=lamp,A2=appliance", "--runtime-dir", runtimeDir},
                dir + "/gateway.out");

  mosquitto_lib_init();
  int status = 0;
  {
    Publisher publisher;
    publisher.availability = "hestara/bench/availability";
    if (!publisher.Connect(port)) {
      NotMeasured("the broker did not start (see " + dir + "/mosquitto.out)");
      status = 1;
    } else {
      for (int i = 0; i < 1000 && !publisher.online; ++i) SleepMs(10);
      Trace trace(tracePath);
      trace.WaitQuiet(500, 10);  // the start-up: status request, clock
      if (!publisher.online) {
        NotMeasured("the gateway did not come online (see " + dir + "/gateway.out)");
        status = 1;
      } else {
        const std::string topic = "hestara/bench/A1/set";
        const auto viaBroker = Latencies(trace, samples, [&](bool on) {
          const char* payload = on ? "ON" : "OFF";
          mosquitto_publish(publisher.mosq, nullptr, topic.c_str(), static_cast<int>(std::strlen(payload)), payload, 1,
                            false);
        });
        Sender sender;
        const WindowHandle self = windows->OpenWindow("BenchSender", "sender", sender);
        const auto direct = Latencies(trace, samples, [&](bool on) {
          const std::string text = on ? "A1 On" : "A1 Off";
          windows->SendCopyData(target, self, kCodeCommand,
                                std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size() + 1),
                                nullptr);
        });
        Report("mqtt: set topic to the line", viaBroker, samples);
        Report("mqtt: beside it, code 3 from a client to the line", direct, samples);
        windows->DestroyWindow(self);
        trace.WaitQuiet(500, 10);
        IdleWakeups(gateway.pid, idleSeconds);
        BirthBurst(publisher, gateway.pid, port);
      }
    }
  }
  mosquitto_lib_cleanup();
  gateway.Stop();
  bridge.Stop();
  sim.Stop();
  broker.Stop();
  windows.reset();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  int samples = 200;
  int idleSeconds = 60;
  const std::string bin =
      ReadBenchOptions(argc, argv, {{"--samples", &samples, 2}, {"--idle-seconds", &idleSeconds, 1}});
  signal(SIGPIPE, SIG_IGN);
  for (const std::string& needed : {bin + "/hestara-mqtt", bin + "/gantrel", bin + "/rv22t-sim", std::string(kMosquittoProgram)}) {
    if (!Exists(needed)) {
      NotMeasured(needed + " not there");
      return 0;
    }
  }
  return Run(bin, samples, idleSeconds);
}
